# Figure suite: the same data and figure as zv/line_1e5.zv, drawn once by
# matplotlib's Agg back end (400 x 300 pixels).
import matplotlib
matplotlib.use('Agg')
import matplotlib.pyplot as plt
import numpy as np

n = 100000
x = np.arange(1, n + 1) / n
y = np.sin(20 * x)
fig = plt.figure(figsize=(4, 3), dpi=100)
plt.plot(x, y)
fig.canvas.draw()
