-- b_depth: same work as qel/b_depth.qel
local function down(x, d)
  if d == 0 then
    return x
  else
    local r = down(x + 1, d - 1)
    return r
  end
end
local n, d = 40, 3000
local s = 0
for k = 1, n do
  s = s + down(k, d)
end
print(string.format("depth %d", s))
