-- b_walk_points: same work as qel/b_walk_points.qel (the point as a table of two)
local function walk(p, d)
  if d == 0 then
    return p[1] + p[2]
  else
    local r = walk({p[1] + 1, p[2] + 0}, d - 1)
    return r
  end
end
local n, d = 20000, 50
local s = 0
for k = 1, n do
  s = s + walk({k, 0}, d)
end
print(string.format("walk %d", s))
