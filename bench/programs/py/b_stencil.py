# b_stencil: same work as qel/b_stencil.qel (lists, a grid as a flat list
# indexed (j - 1) * m + i - 1, column by column)
import math

def main():
    n, steps = 2000, 150
    u = [math.sin(0.01 * i) for i in range(1, n + 1)]
    v = [0.0] * n
    v[0] = u[0]
    v[n - 1] = u[n - 1]
    for t in range(steps):
        for i in range(1, n - 1):
            v[i] = u[i] + 0.25 * (u[i - 1] - 2 * u[i] + u[i + 1])
        for i in range(1, n - 1):
            u[i] = v[i] + 0.25 * (v[i - 1] - 2 * v[i] + v[i + 1])
    m, sweeps = 100, 15
    g = [0.0] * (m * m)
    for i in range(1, m + 1):
        g[i - 1] = 1.0
        g[(i - 1) * m] = 0.5
    h = list(g)
    for t in range(sweeps):
        for j in range(1, m - 1):
            for i in range(1, m - 1):
                h[j * m + i] = 0.25 * (g[j * m + i - 1] + g[j * m + i + 1] + g[(j - 1) * m + i] + g[(j + 1) * m + i])
        for j in range(1, m - 1):
            for i in range(1, m - 1):
                g[j * m + i] = 0.25 * (h[j * m + i - 1] + h[j * m + i + 1] + h[(j - 1) * m + i] + h[(j + 1) * m + i])
    su = 0.0
    for i in range(n):
        su = su + u[i]
    sg = 0.0
    for j in range(1, m + 1):
        for i in range(1, m + 1):
            sg = sg + g[(j - 1) * m + i - 1] * (i + j)
    print("stencil %.15g %.15g %.15g" % (su, sg, g[5 * m + 3]))

main()
