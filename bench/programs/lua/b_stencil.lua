-- b_stencil: same work as qel/b_stencil.qel (arrays as tables, a grid as a
-- flat table indexed (j - 1) * m + i, column by column)
local n, steps = 2000, 150
local u, v = {}, {}
for i = 1, n do
  u[i] = math.sin(0.01 * i)
  v[i] = 0
end
v[1] = u[1]
v[n] = u[n]
for t = 1, steps do
  for i = 2, n - 1 do
    v[i] = u[i] + 0.25 * (u[i - 1] - 2 * u[i] + u[i + 1])
  end
  for i = 2, n - 1 do
    u[i] = v[i] + 0.25 * (v[i - 1] - 2 * v[i] + v[i + 1])
  end
end
local m, sweeps = 100, 15
local g = {}
for k = 1, m * m do g[k] = 0 end
for i = 1, m do
  g[i] = 1
  g[(i - 1) * m + 1] = 0.5
end
local h = {}
for k = 1, m * m do h[k] = g[k] end
for t = 1, sweeps do
  for j = 2, m - 1 do
    for i = 2, m - 1 do
      h[(j - 1) * m + i] = 0.25 * (g[(j - 1) * m + i - 1] + g[(j - 1) * m + i + 1] +
                                   g[(j - 2) * m + i] + g[j * m + i])
    end
  end
  for j = 2, m - 1 do
    for i = 2, m - 1 do
      g[(j - 1) * m + i] = 0.25 * (h[(j - 1) * m + i - 1] + h[(j - 1) * m + i + 1] +
                                   h[(j - 2) * m + i] + h[j * m + i])
    end
  end
end
local su = 0
for i = 1, n do su = su + u[i] end
local sg = 0
for j = 1, m do
  for i = 1, m do
    sg = sg + g[(j - 1) * m + i] * (i + j)
  end
end
print(string.format("stencil %.15g %.15g %.15g", su, sg, g[5 * m + 4]))
