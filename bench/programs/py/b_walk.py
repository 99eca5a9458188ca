# b_walk: same work as qel/b_walk.qel (the point as a list of two)
import sys

sys.setrecursionlimit(10000)


def walk(p, d):
    if d == 0:
        return p[0] + p[1]
    r = walk([p[0] + 1, p[1] + 0], d - 1)
    return r


n, d = 20000, 50
s = 0
for k in range(1, n + 1):
    s = s + walk([k, 0], d)
print("walk %d" % s)
