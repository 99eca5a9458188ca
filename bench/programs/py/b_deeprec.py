# b_deeprec: same work as qel/b_deeprec.qel
def deeprec(x, d):
    if d == 0:
        return x
    r = deeprec(x + 1, d - 1) + 0.5
    return r


n, d = 20000, 300
s = 0
for k in range(1, n + 1):
    s = s + deeprec(k, d)
print("deeprec %d" % s)
