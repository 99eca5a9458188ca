# b_list_walk: same work as qel/b_list_walk.qel (lists as lists)
def main():
    n = 200000
    L, C = [], []
    for k in range(1, n + 1):
        L.append(k)
        C.append(2 * k)
    a = 0
    for k in range(n):
        x = [L[k]]
        a = a + x[0]
    D = []
    for k in range(n):
        D.append(C[k])
    E = []
    b = 0
    for k in range(n):
        v = C[k]
        E.append(5)
        b = b + v
    t = 0
    for k in range(n):
        t = t + D[k] + E[k]
    print("lists %d %d %d %d" % (a, b, t, len(E)))

main()
