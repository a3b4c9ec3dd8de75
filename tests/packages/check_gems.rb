# Checks the release gems as RubyGems sees them, the Windows one included,
# which cannot be installed and run here (no Windows Ruby):
#
#   ruby check_gems.rb VERSION LINUX_GEM LINUX_MODULE WINDOWS_GEM WINDOWS_MODULE
#
# where each MODULE is the module of the archive the gem was built from.
# For each gem:
#   - its name, version and platform, its file name, the Ruby it needs and
#     its one dependency, Fiddle;
#   - the platform matches the Rubies meant (x86_64-linux; x64-mingw-ucrt,
#     which RubyGems calls MinGW-w64 x86-64 Rubies from 3.1 on) and no other;
#   - it holds the wrapper and exactly one module, the archive's, byte for
#     byte: an x86-64 ELF shared object, or an x86-64 PE DLL;
#   - lib/tavrel/version.rb says VERSION;
# and the two gems' wrappers are the same files.
require "rubygems/package"
require "tmpdir"

version, linux_gem, linux_module, windows_gem, windows_module = ARGV
abort "usage: #{$PROGRAM_NAME} VERSION LINUX_GEM LINUX_MODULE WINDOWS_GEM WINDOWS_MODULE" \
  unless windows_module

WRAPPER = ["lib/tavrel.rb", "lib/tavrel/doubles.rb", "lib/tavrel/loader.rb",
           "lib/tavrel/version.rb"].freeze
# Platforms as RubyGems names the running Ruby on each system.
RUBIES = ["x86_64-linux", "x64-mingw-ucrt", "x64-mingw32", "x86-mingw-ucrt", "x64-mswin64-140",
          "aarch64-linux", "x86_64-darwin"].freeze

def elf_x86_64?(data)
  data[0, 4] == "\x7fELF".b && data.getbyte(4) == 2 && data.getbyte(16) == 3 &&
    data[18, 2].unpack1("v") == 62
end

def pe_x86_64?(data)
  return false if data.bytesize < 64
  at = data[0x3C, 4].unpack1("V")
  data[0, 2] == "MZ" && data[at, 4] == "PE\0\0".b && data[at + 4, 2].unpack1("v") == 0x8664
end

problems = []
wrappers = {}
[[linux_gem, "x86_64-linux", "Tavrel.so", linux_module, ["x86_64-linux"]],
 [windows_gem, "x64-mingw", "Tavrel.dll", windows_module, ["x64-mingw-ucrt"]]].each do |path, platform, name, archive_module, meant|
  puts File.basename(path)
  fail_with = ->(what) { problems << "#{File.basename(path)}: #{what}" }
  package = Gem::Package.new(path)
  spec = package.spec
  fail_with.("its name is #{spec.name}") unless spec.name == "tavrel"
  fail_with.("its version is #{spec.version}") unless spec.version.to_s == version
  fail_with.("its platform is #{spec.platform}") unless spec.platform.to_s == platform
  unless File.basename(path) == "#{spec.full_name}.gem" && spec.full_name == "tavrel-#{version}-#{platform}"
    fail_with.("its file name is not #{spec.full_name}.gem")
  end
  matched = RUBIES.select { |ruby| Gem::Platform.new(ruby) =~ spec.platform }
  fail_with.("it installs on #{matched}, not on #{meant}") unless matched == meant
  fail_with.("it needs Ruby #{spec.required_ruby_version}") unless spec.required_ruby_version.to_s == ">= 3.1"
  dependencies = spec.runtime_dependencies.map(&:to_s)
  fail_with.("it depends on #{dependencies}") unless dependencies == ["fiddle (~> 1.1)"]
  files = WRAPPER + ["lib/tavrel/#{name}", "README.md", "LICENSE"]
  fail_with.("it holds #{spec.files.sort}") unless spec.files.sort == files.sort

  Dir.mktmpdir do |dir|
    package.extract_files(dir)
    held = Dir.glob("**/*", base: dir).select { |f| File.file?(File.join(dir, f)) }
    fail_with.("its data holds #{held.sort}") unless held.sort == files.sort
    data = File.binread(File.join(dir, "lib/tavrel", name))
    fail_with.("its #{name} is not the archive's") unless data == File.binread(archive_module)
    kind_ok = name.end_with?(".so") ? elf_x86_64?(data) : pe_x86_64?(data)
    fail_with.("its #{name} is not an x86-64 #{name.end_with?('.so') ? 'ELF' : 'PE'} module") \
      unless kind_ok
    said = File.read(File.join(dir, "lib/tavrel/version.rb"))[/VERSION = "([^"]*)"/, 1]
    fail_with.("version.rb says #{said.inspect}") unless said == version
    wrappers[platform] = WRAPPER.to_h { |f| [f, File.binread(File.join(dir, f))] }
  end
  puts "  #{spec.full_name}: #{spec.files.size} files, for #{matched.join(', ')}"
end
problems << "the two gems' wrappers differ" if wrappers.size == 2 && wrappers.values.uniq.size != 1

problems.each { |problem| puts "FAIL: #{problem}" }
puts "ok" if problems.empty?
exit(problems.empty? ? 0 : 1)
