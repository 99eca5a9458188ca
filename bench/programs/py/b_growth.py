# b_growth: same work as qel/b_growth.qel (lists grown with append, a
# matrix as a list of rows)
def main():
    n, r, rows = 200000, 8, 5000
    a, b, f = [], [], []
    for k in range(1, n + 1):
        a.append(0.5 * k)
        b.append(a[k - 1] - k)
        f.append(k % 3 == 0)
    c = []
    for k in range(1, rows + 1):
        row = []
        c.append(row)
        for i in range(1, r + 1):
            row.append(i + k)
    sa, sb, nf = 0.0, 0.0, 0
    for k in range(n):
        sa = sa + a[k]
        sb = sb + b[k]
        if f[k]:
            nf = nf + 1
    sc = 0
    for k in range(rows):
        for i in range(1, r + 1):
            sc = sc + c[k][i - 1] * i
    print("growth %d %.15g %.15g %d %d %.15g" % (len(a), sa, sb, nf, r * len(c), sc))

main()
