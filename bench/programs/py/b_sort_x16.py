# b_sort_x16: same work as qel/b_sort_x16.qel
import numpy as np

def main():
    n, p = 32000000, 32000011
    s = 0.0
    i = np.arange(1, n + 1, dtype=np.float64)
    for k in range(1, 11):
        x = np.mod(i * (7919 + 2 * k), p)
        y = np.sort(x)
        s = s + y[::1000].sum()
    idx = np.argsort(-x, kind="stable")
    y = x[idx]
    print("sort %.15g %.15g %.15g" % (s, y[::1000].sum(), (idx[::1000] + 1).sum()))

main()
