# frozen_string_literal: true

require_relative "tavrel/version"
require_relative "tavrel/doubles"
require_relative "tavrel/loader"

# Tavrel from Ruby: keyed product aggregation, the native module called
# through Fiddle.
#
#   require "tavrel"
#   Tavrel.aggregate([1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], [1, 2, 3])
#   # => [6.0, 385.0, 13.0]
#
# The module multiplies each group's product by the factor of every element
# whose key equals the group's key, in one merging pass; both key lists are
# expected in ascending order (tavrel.h in the release archives has the
# whole contract).
module Tavrel
  # Multiplies products[i] by values[j] for every j with keys[j] ==
  # groupkeys[i], and returns the products.
  #
  # keys and values are the elements, one factor per key; groupkeys are the
  # groups. Each is an Array of numbers, packed into doubles for the call,
  # or a String of doubles already packed (+array.pack("d*")+), which the
  # module reads as it is, with no copy and no look at its elements: pack
  # large arrays once and pass the String to every call.
  #
  # Without products, returns a new Array of Floats: ones, multiplied in.
  # With products, updates it in place and returns it:
  # - an Array of numbers (as long as groupkeys): after the call each
  #   element is the group's product, a Float;
  # - a String of packed doubles (8 bytes a group): the module writes into
  #   it, with no copy; +products.unpack("d*")+ reads it.
  #
  # Every element is taken when a double is exactly its value and refused
  # otherwise, before the call, with an error naming the argument and the
  # element's position:
  # - TypeError for what is not a number: nil, true and false, Strings,
  #   Complex, BigDecimal, nested Arrays, and arguments that are not an
  #   Array or a binary String (a Range, a single number, nil);
  # - RangeError for an Integer or Rational that no double equals
  #   (2**53 + 1, Rational(1, 3)): it would silently become another key or
  #   factor; pass a Float if rounding is meant;
  # - ArgumentError for lengths that differ (values and keys, products and
  #   groupkeys), a String that is not whole doubles, and products that is
  #   the same Array as an input;
  # - FrozenError for frozen products.
  def self.aggregate(keys, values, groupkeys, products = nil)
    inputs = [["keys", keys], ["values", values], ["groupkeys", groupkeys]]
    out = products.nil? ? nil : Doubles.writable(products, inputs)
    k, v, g = inputs.map { |name, x| Doubles.read(x, name) }
    n = Doubles.count(k)
    m = Doubles.count(g)
    unless Doubles.count(v) == n
      raise ArgumentError, "values has #{Doubles.count(v)} elements and keys #{n}: one factor per key"
    end
    p = case out
        when nil then ([1.0] * m).pack("d*")
        when String then out
        else Doubles.read(out, "products")
        end
    unless Doubles.count(p) == m
      raise ArgumentError, "products has #{Doubles.count(p)} elements and groupkeys #{m}: " \
                           "one product per group"
    end
    (@aggregation || load).call(k, [n].pack("d"), [m].pack("d"), v, g, p)
    case out
    when nil then p.unpack("d*")
    when String then out
    else out.replace(p.unpack("d*"))
    end
  end
end
