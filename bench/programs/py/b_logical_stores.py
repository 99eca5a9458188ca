# b_logical_stores: same work as qel/b_logical_stores.qel
n = 1000000
f = [0.0] * n
for k in range(1, n + 1):
    f[k - 1] = 1.0 if k % 3 == 0 else 0.0
g = [False] * n
for k in range(1, n + 1):
    g[k - 1] = k > n / 2
print("logical %d %d" % (sum(f), sum(g)))
