# frozen_string_literal: true

# The gem: the wrapper (lib/) with the module inside it, lib/tavrel/, one
# gem per platform; the module there decides which. The release build makes
# them from its archives (cmake/gem.cmake), and writes lib/tavrel/version.rb
# with the project's version. By hand, with both in place:
#   gem build tavrel.gemspec
require_relative "lib/tavrel/version"

# Each module and the platform of the Rubies that can load it. The DLL
# imports nothing, C runtime included, so it suits every x86-64 MinGW Ruby:
# "x64-mingw" (no version) matches what RubyGems calls those from Ruby 3.1
# on, x64-mingw-ucrt.
platforms = { "Tavrel.so" => "x86_64-linux", "Tavrel.dll" => "x64-mingw" }
modules = platforms.keys.select { |name| File.file?(File.join(__dir__, "lib", "tavrel", name)) }
unless modules.size == 1
  raise "lib/tavrel/ must hold one module, Tavrel.so or Tavrel.dll, not #{modules.inspect}"
end

Gem::Specification.new do |spec|
  spec.name = "tavrel"
  spec.version = Tavrel::VERSION
  spec.platform = platforms.fetch(modules.first)
  spec.summary = "Keyed product aggregation: the Tavrel native module and its Fiddle wrapper"
  spec.description = "Tavrel.aggregate(keys, values, groupkeys, products = nil) multiplies " \
                     "each group's product by the factor of every element whose key equals " \
                     "the group's key, in one merging pass over sorted keys, with the same " \
                     "bits as the plain loop. The module is inside the gem; Fiddle loads it."
  spec.authors = ["the Tavrel developers"]
  spec.license = "MIT"
  spec.required_ruby_version = ">= 3.1"
  # Fiddle is a default gem up to Ruby 3.4 and a bundled one after it:
  # declared, so that Bundler lets it load.
  spec.add_dependency "fiddle", "~> 1.1"
  spec.files = ["lib/tavrel.rb", "lib/tavrel/doubles.rb", "lib/tavrel/loader.rb",
                "lib/tavrel/version.rb", "lib/tavrel/#{modules.first}", "README.md", "LICENSE"]
  spec.extra_rdoc_files = ["README.md"]
end
