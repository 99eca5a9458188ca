# b_matmul_2520: same work as qel/b_matmul_2520.qel
import numpy as np

def main():
    n = 2520
    r = np.arange(1, n + 1, dtype=np.float64).reshape(n, 1)
    A = np.sin(r + 2 * r.T)
    B = np.cos(3 * r - r.T)
    C = A @ B
    D = B @ A
    E = C @ D / n
    print("matmul %.15g %.15g %.15g" % (np.abs(C).sum() / n, np.abs(D).sum() / n, np.abs(E).sum() / n))

main()
