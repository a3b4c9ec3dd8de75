# frozen_string_literal: true

require "fiddle"

module Tavrel
  @aggregation = nil
  @module_path = nil

  # The module's file name on this platform.
  def self.module_name
    Gem.win_platform? ? "Tavrel.dll" : "Tavrel.so"
  end

  # Loads the module and returns its routine: from path if given, else from
  # where the TAVREL_MODULE environment variable points, else from inside
  # the gem (the module of the gem's platform). The module loaded stays in
  # use. Raises LoadError, saying where it looked, when it cannot.
  def self.load(path = nil)
    return @aggregation if path.nil? && @aggregation
    place, how =
      if path
        [File.path(path), "the path given"]
      elsif ENV["TAVREL_MODULE"] && !ENV["TAVREL_MODULE"].empty?
        [ENV["TAVREL_MODULE"], "TAVREL_MODULE"]
      else
        [File.join(__dir__, module_name), "inside the gem"]
      end
    unless File.file?(place)
      raise LoadError, "cannot find the Tavrel module: looked for #{place} (#{how}); call " \
                       "Tavrel.load(path) or set TAVREL_MODULE to the module's path"
    end
    place = File.expand_path(place)
    begin
      # Windows' loader wants its own separators.
      handle = Fiddle::Handle.new(Gem.win_platform? ? place.tr("/", "\\") : place)
      address = handle["aggregation"]
    rescue Fiddle::DLError => e
      raise LoadError, "cannot load the Tavrel module #{place}: #{e.message}"
    end
    # The call keeps Ruby's global lock: no other Ruby thread can then
    # resize or free a String the module is reading or writing.
    @aggregation = Fiddle::Function.new(address, [Fiddle::TYPE_VOIDP] * 6, Fiddle::TYPE_VOID,
                                        name: "aggregation", need_gvl: true)
    @handle = handle
    @module_path = place
    @aggregation
  end

  # The path of the module in use, loading it first if need be.
  def self.module_path
    load
    @module_path
  end
end
