# b_depth: same work as qel/b_depth.qel
import sys

sys.setrecursionlimit(100000)


def down(x, d):
    if d == 0:
        return x
    r = down(x + 1, d - 1)
    return r


n, d = 40, 3000
s = 0
for k in range(1, n + 1):
    s = s + down(k, d)
print("depth %d" % s)
