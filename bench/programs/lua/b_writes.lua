-- Writes: a million numbers written one call a line in '%.16e', the form
-- whose digits read back exactly, then the file read back whole: its
-- count of lines and its last number. The same work and checksum line as
-- qel/b_writes.qel and py/b_writes.py.
local n = 1000000
local name = '/tmp/lua_bench_b_writes.txt'
local f = assert(io.open(name, 'w'))
for k = 1, n do
  f:write(string.format('%.16e\n', k / 7))
end
f:close()
f = assert(io.open(name, 'rb'))
local text = f:read('a')
f:close()
local _, lines = text:gsub('\n', '')
local last = text:match('([^\n]*)\n$')
print(string.format('writes %d %.6f', lines, tonumber(last)))
