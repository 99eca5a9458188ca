# b_cells_x2: same work as qel/b_cells_x2.qel
def main():
    n = 80000
    c = [None] * n
    for k in range(1, n + 1):
        c[k - 1] = list(range(1, k % 7 + 2))
    tot = 0
    for k in range(n):
        v = c[k]
        tot = tot + v[-1] * len(v)
    names = []
    for k in range(1, 10000 + 1):
        names.append("item%d" % k)
    ln = 0
    for k in range(len(names)):
        ln = ln + len(names[k])
    acc = 0
    for k in range(1, n + 1):
        t = [k, "ab", [k, 2 * k]]
        u = t[2]
        acc = acc + u[1] + len(t[1])
    print("cells %d %d %d %d" % (tot, len(names), ln, acc))

main()
