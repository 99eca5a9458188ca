-- b_mandel: same work as qel/b_mandel.qel (runs under lua5.4 and luajit)
local n = 500
local m = 100
local total = 0
for row = 0, n - 1 do
  local ci = -1.5 + 3 * row / n
  for col = 0, n - 1 do
    local cr = -2 + 3 * col / n
    local zr = 0
    local zi = 0
    local k = 0
    while k < m and zr * zr + zi * zi <= 4 do
      local t = zr * zr - zi * zi + cr
      zi = 2 * zr * zi + ci
      zr = t
      k = k + 1
    end
    total = total + k
  end
end
print(string.format("mandel %d", total))
