-- A LuaJIT host: load the Tavrel module by name through the FFI and
-- aggregate three groups.
--
--   luajit host.lua [module]
--
-- Without an argument it loads "Tavrel": Tavrel.dll on Windows, and on
-- Linux libTavrel.so (the symlink beside Tavrel.so) wherever the loader
-- looks, LD_LIBRARY_PATH included.
local ffi = require("ffi")

ffi.cdef [[
void aggregation(const double* keys, const double* nkeys, const double* ngroups,
                 const double* values, const double* groupkeys, double* products);
]]

local tavrel = ffi.load(arg[1] or "Tavrel")

-- FFI arrays are plain C memory: the module reads and writes them where
-- they are, with no copy.
local keys = ffi.new("double[6]", {1, 1, 2, 2, 2, 3})
local values = ffi.new("double[6]", {2, 3, 5, 7, 11, 13})
local groupkeys = ffi.new("double[3]", {1, 2, 3})
local products = ffi.new("double[3]", {1, 1, 1})
local nkeys, ngroups = ffi.new("double[1]", 6), ffi.new("double[1]", 3)

tavrel.aggregation(keys, nkeys, ngroups, values, groupkeys, products)

for i = 0, 2 do
    print(("group %g: %g"):format(groupkeys[i], products[i]))
end
