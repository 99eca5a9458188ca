# b_walk_points: same work as qel/b_walk_points.qel (the point as a list of two)
def walk(p, d):
    if d == 0:
        return p[0] + p[1]
    else:
        return walk([p[0] + 1, p[1] + 0], d - 1)


n, d = 20000, 50
s = 0
for k in range(1, n + 1):
    s += walk([k, 0], d)
print("walk %d" % s)
