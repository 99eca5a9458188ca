# Figure suite: the same data and figure as zv/surface_500.zv, drawn once by
# matplotlib's Agg back end (400 x 300 pixels).
import matplotlib
matplotlib.use('Agg')
import matplotlib.pyplot as plt
import numpy as np

t = np.arange(500) / 499
z = np.outer(np.sin(10 * t), np.cos(10 * t))
x, y = np.meshgrid(np.arange(500), np.arange(500))
fig = plt.figure(figsize=(4, 3), dpi=100)
fig.add_subplot(projection='3d').plot_surface(x, y, z)
fig.canvas.draw()
