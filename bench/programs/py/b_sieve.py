# b_sieve: same work as qel/b_sieve.qel (a list of booleans, a list of
# integer counts)
def main():
    n = 1000000
    p = [True] * (n + 1)
    p[0] = False
    p[1] = False
    i = 2
    while i * i <= n:
        if p[i]:
            for j in range(i * i, n + 1, i):
                p[j] = False
        i += 1
    count = 0
    for i in range(1, n + 1):
        if p[i]:
            count = count + 1
    gaps = [0] * 201
    last = 2
    for i in range(3, n + 1):
        if p[i]:
            d = i - last
            gaps[d] = gaps[d] + 1
            last = i
    s = 0
    for d in range(1, 201):
        s = s + d * gaps[d]
    print("sieve %d %d %d" % (count, last, s))

main()
