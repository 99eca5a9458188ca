-- b_struct: same work as qel/b_struct.qel (tables with string keys)
local n = 200000
local p = {x = 0, y = 0, vx = 1, vy = 0.5}
local acc, hits = 0, 0
for k = 1, n do
  p.x = p.x + 0.001 * p.vx
  p.y = p.y + 0.001 * p.vy
  if p.x > 1 or p.x < 0 then
    p.vx = -p.vx
    hits = hits + 1
  end
  if p.y > 1 or p.y < 0 then
    p.vy = -p.vy
    hits = hits + 1
  end
  local q = {a = p.x, b = p.y, k = k}
  acc = acc + q.a * q.b + q.k * 1e-6
end
print(string.format("struct %.15g %.15g %.15g %d", p.x, p.y, acc, hits))
