# frozen_string_literal: true

require "fiddle"

module Tavrel
  # The arguments as the module reads them, Strings of native doubles, and
  # the refusals of input it would not read as the caller meant.
  #
  # One rule for every element of every argument: it is taken when a double
  # is exactly its value, refused otherwise. A Float is a double; an Integer
  # or a Rational is taken when some double equals it, and refused with
  # RangeError when none does (2**53 + 1 would become 2**53 and match that
  # group; Rational(1, 3) would become a factor that is not a third). Other
  # objects are refused with TypeError: nil, true and false, Strings,
  # Complex, BigDecimal, nested Arrays.
  module Doubles
    # Integers up to this size, either sign, are all exact doubles.
    EXACT = 2**53
    # The smallest and largest exponents of a double's lowest bit.
    LOWEST_BIT = -1074
    HIGHEST_BIT = 1024

    module_function

    # x as a String of doubles: x itself when it is a String of packed
    # doubles aligned for them, a packed copy when it is an Array.
    def read(x, name)
      case x
      when Array then pack(x, name)
      when String then aligned(packed(x, name))
      when nil then raise TypeError, "#{name} must be an Array of numbers, not nil"
      when Numeric
        raise TypeError, "#{name} must be an Array of numbers, not a single number (#{x.class})"
      else
        hint = " (call to_a first)" if x.is_a?(Range) || x.is_a?(Enumerator)
        raise TypeError, "#{name} must be an Array of numbers or a String of packed doubles, " \
                         "not #{x.class}#{hint}"
      end
    end

    # products, checked for being updated in place: an Array (not frozen, not
    # one of the inputs), or a String of packed doubles made to own its bytes.
    def writable(products, inputs)
      case products
      when Array
        raise FrozenError.new("products is frozen: it is updated in place", receiver: products) \
          if products.frozen?
        same = inputs.find { |_, x| x.equal?(products) }
        if same
          raise ArgumentError, "products is the same Array as #{same[0]}, which the module would " \
                               "read as it was before the call; pass a copy (#{same[0]}.dup)"
        end
        products
      when String
        raise FrozenError.new("products is frozen: it is updated in place", receiver: products) \
          if products.frozen?
        own(packed(products, "products"))
      else
        raise TypeError, "products must be an Array of numbers or a String of packed doubles, " \
                         "updated in place, not #{products.class}"
      end
    end

    # The number of doubles in a String of them.
    def count(s)
      s.bytesize / 8
    end

    # An Array of numbers packed into doubles, each element checked.
    def pack(x, name)
      return x.pack("d*") if x.all?(Float)
      if x.all?(Integer)
        low, high = x.minmax
        return x.pack("d*") if low >= -EXACT && high <= EXACT
      end
      # pack("d") rounds Integers and Rationals, and reads a Complex with no
      # imaginary part, or Rational(1, 2**1074), as it should not: each
      # element is made a Float here.
      x.each_with_index.map { |e, j| Float === e ? e : float(e, j, name) }.pack("d*")
    end

    # The Float equal to element e, at position j of name, or the refusal.
    def float(e, j, name)
      case e
      when Integer, Rational
        exact(e) or raise RangeError, "#{name}[#{j}] is #{shown(e)}, which no double equals " \
                                      "(#{nearest(e)}): pass a Float if rounding is meant"
      when true, false
        raise TypeError, "#{name}[#{j}] is #{e}: booleans are refused, pass 0.0 and 1.0 if " \
                         "numbers are meant"
      when nil then raise TypeError, "#{name}[#{j}] is nil, not a number"
      when String
        raise TypeError, "#{name}[#{j}] is the String #{shown(e)}, not a number: convert it first"
      when Array
        raise TypeError, "#{name}[#{j}] is an Array: #{name} must have one dimension"
      else
        raise TypeError, "#{name}[#{j}] is #{shown(e)} (#{e.class}), not a Float, Integer or " \
                         "Rational"
      end
    end

    # The double equal to e (an Integer or a Rational), or nil where there
    # is none: e is odd * 2**shift with odd of at most 53 bits, and the
    # bits it spans lie within a double's range.
    def exact(e)
      numerator, denominator = e.numerator, e.denominator
      return nil unless (denominator & (denominator - 1)).zero?
      return 0.0 if numerator.zero?
      magnitude = numerator.abs
      zeros = (magnitude & -magnitude).bit_length - 1
      odd = magnitude >> zeros
      shift = zeros - (denominator.bit_length - 1)
      bits = odd.bit_length
      return nil if bits > 53 || shift < LOWEST_BIT || shift + bits > HIGHEST_BIT
      Math.ldexp(numerator.negative? ? -odd : odd, shift)
    end

    def nearest(e)
      f = e.to_r.to_f
      f.finite? ? "the nearest is #{f}" : "it is beyond the largest double"
    end

    # A value for a message, shortened in the middle when it is long.
    def shown(e)
      s = e.inspect
      return s if s.length <= 40
      "#{s[0, 16]}...#{s[-16, 16]} (#{s.length} characters)"
    end

    # A String of packed doubles: binary (as pack makes it) and whole doubles.
    def packed(s, name)
      unless s.encoding == Encoding::BINARY
        raise TypeError, "#{name} is a String in #{s.encoding}, not of packed doubles: pass an " \
                         "Array of numbers, or doubles packed with pack(\"d*\")"
      end
      unless (s.bytesize % 8).zero?
        raise ArgumentError, "#{name} is a String of #{s.bytesize} bytes, not a whole number " \
                             "of doubles (8 bytes each)"
      end
      s
    end

    # s, or a copy of it whose bytes are aligned for doubles where a slice of
    # another String left them at an odd address.
    def aligned(s)
      (Fiddle::Pointer[s].to_i % 8).zero? ? s : String.new(s, capacity: s.bytesize)
    end

    # s made to own its bytes: Ruby lets Strings share them (s.dup, slices)
    # until one is modified, and the module writes them behind Ruby's back.
    # Modifying one byte gives s its own, aligned copy.
    def own(s)
      s.setbyte(0, s.getbyte(0)) unless s.empty?
      s
    end
  end
end
