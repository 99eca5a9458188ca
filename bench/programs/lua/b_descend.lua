-- b_descend: same work as qel/b_descend.qel
local function descend(x, d)
  if d == 0 then
    return x
  else
    local r = descend(x + 1, d - 1)
    return r
  end
end
local n, d = 20000, 50
local s = 0
for k = 1, n do
  s = s + descend(k, d)
end
print(string.format("descend %d", s))
