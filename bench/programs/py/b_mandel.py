# b_mandel: same work as qel/b_mandel.qel
n = 500
m = 100
total = 0
for row in range(n):
    ci = -1.5 + 3 * row / n
    for col in range(n):
        cr = -2 + 3 * col / n
        zr = 0.0
        zi = 0.0
        k = 0
        while k < m and zr * zr + zi * zi <= 4:
            t = zr * zr - zi * zi + cr
            zi = 2 * zr * zi + ci
            zr = t
            k = k + 1
        total = total + k
print("mandel %d" % total)
