# frozen_string_literal: true

# Tests of the installed gem: run from a folder away from the source tree,
# with the gem installed into GEM_HOME, as a user has it.
#   TAVREL_EXPECTED_VERSION=<version> ruby test_tavrel.rb
# The wrapper is checked against a step-by-step pass written here in plain
# Ruby, bit for bit.
require "minitest/autorun"
require "bigdecimal"
require "fiddle"
require "fileutils"
require "open3"
require "rbconfig"
require "tavrel"
require "tmpdir"

# The pass as the contract states it, one step at a time, in place on
# products, which may be the very Array of one of the inputs.
def stepwise(keys, values, groupkeys, products)
  start = 0
  groupkeys.each_index do |i|
    j = start
    while j < keys.size
      if keys[j] == groupkeys[i]
        products[i] *= values[j]
      elsif keys[j] > groupkeys[i]
        start = j
        break
      end
      j += 1
    end
  end
  products
end

def bits(floats)
  floats.pack("d*").unpack("Q*")
end

def address(s)
  Fiddle::Pointer[s].to_i
end

# A String of packed doubles whose bytes start at an odd address: a slice
# of a longer String shares that String's bytes (when it is too long to be
# copied into the String object itself).
def misaligned(floats)
  s = ("\0".b + floats.pack("d*")).byteslice(1..)
  raise "the slice is aligned after all" if (address(s) % 8).zero?
  s
end

class TestInstalled < Minitest::Test
  def test_the_installed_gem_and_its_version
    version = ENV.fetch("TAVREL_EXPECTED_VERSION")
    spec = Gem.loaded_specs.fetch("tavrel")
    assert_equal version, Tavrel::VERSION
    assert_equal version, spec.version.to_s
    assert_equal "x86_64-linux", spec.platform.to_s
    home = File.realpath(ENV.fetch("GEM_HOME"))
    assert File.realpath(spec.full_gem_path).start_with?(home + "/"), spec.full_gem_path
    assert_equal File.join(spec.full_gem_path, "lib", "tavrel", "Tavrel.so"), Tavrel.module_path
  end

  def ruby(code, env = {})
    Open3.capture3(env, RbConfig.ruby, "-rtavrel", "-e", code)
  end

  def test_the_module_where_tavrel_module_points
    copy = File.join(Dir.mktmpdir, "elsewhere.so")
    FileUtils.cp(Tavrel.module_path, copy)
    out, err, status = ruby("print Tavrel.module_path, ' ', Tavrel.aggregate([2], [3], [2])",
                            "TAVREL_MODULE" => copy)
    assert status.success?, err
    assert_equal "#{copy} [3.0]", out
    _, err, status = ruby("Tavrel.aggregate([2], [3], [2])",
                          "TAVREL_MODULE" => "/nowhere/Tavrel.so")
    refute status.success?
    assert_match %r{cannot find the Tavrel module: looked for /nowhere/Tavrel.so \(TAVREL_MODULE\)},
                 err
  end

  def test_a_module_that_is_not_there_or_not_one
    error = assert_raises(LoadError) { Tavrel.load("/nowhere/Tavrel.so") }
    assert_match %r{looked for /nowhere/Tavrel.so \(the path given\)}, error.message
    error = assert_raises(LoadError) { Tavrel.load(__FILE__) }
    assert_match(/cannot load the Tavrel module .*test_tavrel.rb: /, error.message)
    assert_equal [3.0], Tavrel.aggregate([2], [3], [2]) # the module loaded before stays
  end
end

class TestAggregate < Minitest::Test
  # keys, values, groupkeys, products before, products after
  WORKED = [
    [[1, 1, 2, 2, 2, 3], [2, 3, 5, 7, 11, 13], [1, 2, 3], [1, 1, 1], [6, 385, 13]],
    # an unsorted element below a key before it is missed
    [[1, 2, 1], [2, 3, 5], [1, 2], [1, 1], [2, 3]],
    # the first of repeated groups takes the factors
    [[1, 1, 2], [2, 3, 5], [1, 1], [1, 1], [6, 1]],
    # no greater key follows: each repeated group scans to the end
    [[1, 1], [2, 3], [1, 1], [1, 1], [6, 6]],
    # NaN keys match nothing; -0.0 matches 0.0
    [[Float::NAN, -0.0, 0.0, 1], [2, 3, 5, 7], [0.0, 1, Float::NAN], [1, 1, 1], [15, 7, 1]],
    # slots with no element keep what they held
    [[2, 2], [3, 5], [1, 2, 3], [7, 11, 13], [7, 165, 13]],
    # exact doubles beyond 2**53, the largest double, the least subnormal
    [[2**53, 2**53 + 2, 2**1024 - 2**971], [3, 5, 7], [2.0**53, 2.0**53 + 2, Float::MAX],
     [1, 1, 1], [3, 5, 7]],
    [[-2**1023, Rational(1, 2**1074), Rational(3, 4)], [2, 3, 5],
     [-2.0**1023, 5.0e-324, 0.75], [1, 1, 1], [2, 3, 5]],
    [[], [], [1, 2], [1, 1], [1, 1]],
    [[1, 2], [3, 5], [], [], []]
  ].freeze

  def test_worked_examples
    WORKED.each do |keys, values, groupkeys, before, after|
      expected = bits(after.map(&:to_f))
      assert_equal expected, bits(Tavrel.aggregate(keys, values, groupkeys, before.dup)),
                   keys.inspect
      next unless before.all?(1)
      products = Tavrel.aggregate(keys, values, groupkeys)
      assert_equal expected, bits(products), keys.inspect
      assert products.all?(Float)
    end
  end

  def test_a_factor_of_the_least_subnormal_is_that_double
    # pack("d") would read Rational(1, 2**1074) as 0.0
    assert_equal bits([5.0e-324 * 3]),
                 bits(Tavrel.aggregate([1], [Rational(1, 2**1074)], [1], [3.0]))
  end

  def random_double(rng)
    case rng.rand(12)
    when 0 then [0.0, -0.0, Float::INFINITY, -Float::INFINITY].sample(random: rng)
    when 1 then rng.rand(-5..5).to_f
    else (rng.rand - 0.5) * 4
    end
  end

  # x as an Integer or a Rational where one is its value (and it is not -0.0).
  def as_exact(x)
    return x unless x.finite? && !x.zero?
    x.to_i == x ? x.to_i : x.to_r
  end

  # Sorted keys from a few values, with NaNs put anywhere and, now and
  # then, an element out of order; group keys from the same values.
  def random_case(rng)
    pool = Array.new(rng.rand(1..8)) { rng.rand(-4..4) * [1.0, 0.5].sample(random: rng) }
    pool << -0.0 if pool.include?(0.0) && rng.rand(2).zero?
    keys = Array.new(rng.rand(0..60)) { pool.sample(random: rng) }.sort
    groupkeys = (pool + [rng.rand(-5..5).to_f]).uniq.sort
    groupkeys = groupkeys.sample(rng.rand(0..groupkeys.size), random: rng).sort
    [keys, groupkeys].each do |list|
      rng.rand(3).times { list.insert(rng.rand(0..list.size), Float::NAN) } if rng.rand(4).zero?
    end
    if rng.rand(5).zero? && keys.size > 1
      i, j = rng.rand(keys.size), rng.rand(keys.size)
      keys[i], keys[j] = keys[j], keys[i]
    end
    values = Array.new(keys.size) { random_double(rng) }
    products = Array.new(groupkeys.size) { random_double(rng) }
    [keys, values, groupkeys, products]
  end

  def test_random_inputs_give_the_bits_of_the_stepwise_pass
    rng = Random.new(2024)
    400.times do |trial|
      keys, values, groupkeys, products = random_case(rng)
      expected = bits(stepwise(keys, values, groupkeys, products.dup))
      message = "trial #{trial}: #{[keys, values, groupkeys, products].inspect}"
      # Arrays, converted: Floats, and the same numbers as Integers and Rationals
      assert_equal expected, bits(Tavrel.aggregate(keys, values, groupkeys, products.dup)), message
      exact = [keys, values, groupkeys, products].map { |a| a.map { |x| as_exact(x) } }
      assert_equal expected, bits(Tavrel.aggregate(*exact)), message
      # Strings of packed doubles, products written in place
      packed = products.pack("d*")
      returned = Tavrel.aggregate(keys.pack("d*"), values.pack("d*"), groupkeys.pack("d*"), packed)
      assert_same packed, returned
      assert_equal expected, bits(packed.unpack("d*")), message
      # from ones
      ones = Array.new(groupkeys.size, 1.0)
      assert_equal bits(stepwise(keys, values, groupkeys, ones)),
                   bits(Tavrel.aggregate(keys, values, groupkeys)), message
    end
  end

  def test_an_array_of_products_is_updated_in_place
    products = [1, 2.5, 7]
    returned = Tavrel.aggregate([1, 1, 3], [2, 3, 5], [1, 2, 3], products)
    assert_same products, returned
    assert_equal [6.0, 2.5, 35.0], products
    assert products.all?(Float)
  end

  def test_a_string_of_products_is_written_in_place_and_alone
    groupkeys = Array.new(100) { |i| i.to_f }
    ones = Array.new(100, 1.0)
    expected = ones.dup
    expected[1], expected[2] = 3.0, 5.0

    products = ones.pack("d*")
    copy = products.dup # shares products' bytes until one of them changes
    assert_equal address(copy), address(products)
    Tavrel.aggregate([1, 2], [3, 5], groupkeys, products)
    assert_equal expected, products.unpack("d*")
    assert_equal ones, copy.unpack("d*")

    whole = "\0".b + ones.pack("d*")
    slice = whole.byteslice(1..)
    assert_equal address(whole) + 1, address(slice)
    Tavrel.aggregate([1, 2], [3, 5], groupkeys, slice)
    assert_equal expected, slice.unpack("d*")
    assert_equal ones, whole.byteslice(1..).unpack("d*")
  end

  def test_strings_at_odd_addresses
    keys = Array.new(100) { |j| (j / 3).to_f }
    values = Array.new(100) { |j| 1.0 + j / 64.0 }
    groupkeys = Array.new(100) { |i| i / 2.0 }
    expected = bits(stepwise(keys, values, groupkeys, Array.new(100, 1.0)))
    got = Tavrel.aggregate(misaligned(keys), misaligned(values), misaligned(groupkeys))
    assert_equal expected, bits(got)
    products = misaligned(Array.new(100, 1.0))
    Tavrel.aggregate(keys, values, groupkeys, products)
    assert_equal expected, bits(products.unpack("d*"))
  end

  def test_products_over_an_input_string_give_the_stepwise_result
    rng = Random.new(7)
    200.times do |trial|
      keys, values, groupkeys, = random_case(rng)
      # products over the group keys
      memory = groupkeys.dup
      stepwise(keys, values, memory, memory)
      shared = groupkeys.pack("d*")
      Tavrel.aggregate(keys, values, shared, shared)
      assert_equal bits(memory), bits(shared.unpack("d*")), "trial #{trial}, groupkeys"
      # products over the values, as many as the groups
      values = values.first(groupkeys.size)
      keys = keys.first(values.size)
      next unless values.size == groupkeys.size
      memory = values.dup
      stepwise(keys, memory, groupkeys, memory)
      shared = values.pack("d*")
      Tavrel.aggregate(keys, shared, groupkeys, shared)
      assert_equal bits(memory), bits(shared.unpack("d*")), "trial #{trial}, values"
    end
  end

  def test_exact_integers_and_rationals_are_taken_others_refused
    [2**53 + 2, -(2**60), 2**1024 - 2**971, Rational(-3, 4), Rational(5, 2**1074), 0,
     Rational(0, 7)].each do |x|
      assert_equal [2.0], Tavrel.aggregate([x], [2], [x.to_r.to_f]), x.inspect
    end
    [2**53 + 1, -(2**53 + 1), 2**1024, 2**1024 - 2**970, Rational(1, 3), Rational(1, 2**1075),
     Rational(3, 2**1075)].each do |x|
      assert_raises(RangeError, x.inspect) { Tavrel.aggregate([x], [2], [1]) }
    end
  end

  # arguments, error, what the message says
  REFUSED = [
    [[[1, 2**53 + 1], [1, 1], [1]], RangeError,
     /\Akeys\[1\] is 9007199254740993, which no double equals \(the nearest is 9\.007199254740992e\+15\)/],
    [[[1, 2], [2, Rational(1, 3)], [1]], RangeError, /\Avalues\[1\] is \(1\/3\), .*0\.3333333333333333/],
    [[[1], [2], [10**400]], RangeError,
     /\Agroupkeys\[0\] is 1000000000000000\.\.\.0000000000000000 \(401 characters\), .*beyond the largest double/],
    [[[Rational(1, 2**1080)], [1], [1]], RangeError, /\Akeys\[0\] .*the nearest is 0\.0/],
    [[[1, true], [1, 1], [1]], TypeError, /\Akeys\[1\] is true: booleans are refused/],
    [[[1], [false], [1]], TypeError, /\Avalues\[0\] is false: booleans/],
    [[[1], [nil], [1]], TypeError, /\Avalues\[0\] is nil, not a number/],
    [[["1"], [1], [1]], TypeError, /\Akeys\[0\] is the String "1", not a number/],
    [[[1], [1], [1, Complex(2, 0)]], TypeError, /\Agroupkeys\[1\] is \(2\+0i\) \(Complex\)/],
    [[[BigDecimal("1")], [1], [1]], TypeError, /\Akeys\[0\] is .* \(BigDecimal\), not a Float/],
    [[[1, [2]], [1, 1], [1]], TypeError, /\Akeys\[1\] is an Array: keys must have one dimension/],
    [[[Object.new], [1], [1]], TypeError, /\Akeys\[0\] is #<Object.*\(Object\)/],
    [[nil, [], []], TypeError, /\Akeys must be an Array of numbers, not nil/],
    [[[1], 2.0, [1]], TypeError, /\Avalues must be an Array of numbers, not a single number \(Float\)/],
    [[1..3, [1, 1, 1], [1]], TypeError, /\Akeys must be .* not Range \(call to_a first\)/],
    [[[1], [1], { 1 => 1 }], TypeError, /\Agroupkeys must be .*, not Hash\z/],
    [[+"1,2,3", [1], [1]], TypeError, /\Akeys is a String in UTF-8, not of packed doubles/],
    [[[1], [1], "\0".b * 12], ArgumentError, /\Agroupkeys is a String of 12 bytes, not a whole/],
    [[[1, 2], [1], [1]], ArgumentError, /\Avalues has 1 elements and keys 2: one factor per key/],
    [[[1], [1], [1], 5], TypeError, /\Aproducts must be an Array of numbers or a String/],
    [[[1], [1], [1], [1.0].pack("d*").force_encoding("UTF-8")], TypeError,
     /\Aproducts is a String in UTF-8/],
    [[[1], [1], [1], [1.0].freeze], FrozenError, /\Aproducts is frozen/],
    [[[1], [1], [1], [1.0].pack("d").freeze], FrozenError, /\Aproducts is frozen/],
    [[[1], [1], [1, 2, 3], [1.0, 1.0]], ArgumentError,
     /\Aproducts has 2 elements and groupkeys 3: one product per group/],
    [[[1], [1], [1, 2], [1.0].pack("d")], ArgumentError, /\Aproducts has 1 elements and groupkeys 2/],
    [[[1], [1], [1], [true]], TypeError, /\Aproducts\[0\] is true/],
    [[[1], [1], [1], [2**54 + 1]], RangeError, /\Aproducts\[0\] is 18014398509481985/]
  ].freeze

  def test_refusals_name_the_argument_and_the_position
    REFUSED.each do |arguments, error, message|
      products = arguments[3]
      before = products.dup
      raised = assert_raises(error, arguments.inspect) { Tavrel.aggregate(*arguments) }
      assert_match message, raised.message
      assert raised.message.length < 240, raised.message
      assert before == products, "products changed on #{arguments.inspect}"
    end
  end

  def test_products_that_is_an_input_array_is_refused
    keys = [1.0, 2.0]
    %w[keys values groupkeys].each_with_index do |name, at|
      arguments = [[1.0, 2.0], [1.0, 2.0], [1.0, 2.0]]
      arguments[at] = keys
      error = assert_raises(ArgumentError) { Tavrel.aggregate(*arguments, keys) }
      assert_match(/\Aproducts is the same Array as #{name}/, error.message)
    end
    assert_equal [1.0, 2.0], keys
  end
end
