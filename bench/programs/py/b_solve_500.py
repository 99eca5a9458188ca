# b_solve_500: same work as qel/b_solve_500.qel
import numpy as np

def main():
    n = 500
    reps = 6
    r = np.arange(1, n + 1, dtype=np.float64).reshape(n, 1)
    A = np.sin(r + 2 * r.T) + n * np.eye(n)
    s = 0.0
    for k in range(1, reps + 1):
        b = np.cos(k * r)
        x = np.linalg.solve(A, b)
        s = s + np.abs(x).sum() * n
    print("solve %.15g" % s)

main()
