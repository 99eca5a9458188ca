# b_descend: same work as qel/b_descend.qel
def descend(x, d):
    if d == 0:
        return x
    r = descend(x + 1, d - 1)
    return r


n, d = 20000, 50
s = 0
for k in range(1, n + 1):
    s = s + descend(k, d)
print("descend %d" % s)
