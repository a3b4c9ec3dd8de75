# A Ruby host: load the Tavrel module with Fiddle and aggregate three
# groups.
#
#   ruby host.rb [module]
#
# Without an argument it loads Tavrel.dll on Windows, and on Linux
# libTavrel.so (the symlink beside Tavrel.so) wherever the loader looks,
# LD_LIBRARY_PATH included.
require "fiddle"

default = Gem.win_platform? ? "Tavrel.dll" : "libTavrel.so"
tavrel = Fiddle.dlopen(ARGV[0] || default)
aggregation = Fiddle::Function.new(tavrel["aggregation"], [Fiddle::TYPE_VOIDP] * 6,
                                   Fiddle::TYPE_VOID)

# A Ruby Array holds objects, not doubles, so each array is packed once into
# a string of doubles; Fiddle then passes the string's own bytes, with no
# further copy, and the module updates products in place.
keys = [1, 1, 2, 2, 2, 3].pack("d*")
values = [2, 3, 5, 7, 11, 13].pack("d*")
groupkeys = [1, 2, 3]
products = [1, 1, 1].pack("d*")
nkeys = [6].pack("d")
ngroups = [groupkeys.size].pack("d")

aggregation.call(keys, nkeys, ngroups, values, groupkeys.pack("d*"), products)

groupkeys.zip(products.unpack("d*")).each do |key, product|
  puts format("group %g: %g", key, product)
end
