# Figure suite: the same data and figure as zv/contour_200.zv, drawn once by
# matplotlib's Agg back end (400 x 300 pixels).
import matplotlib
matplotlib.use('Agg')
import matplotlib.pyplot as plt
import numpy as np

t = np.arange(200) / 199
z = np.outer(np.sin(10 * t), np.cos(10 * t))
fig = plt.figure(figsize=(4, 3), dpi=100)
plt.contour(z)
fig.canvas.draw()
