#include "arguments.h"

#include <algorithm>

#include "command.h"

namespace zarvo::tool {

Arguments::Arguments(std::span<const std::string_view> args, const ArgumentRules& rules) {
  for (std::string_view option : rules.value_options) values_[std::string(option)];
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_end || arg == "-" || !arg.starts_with("-")) {
      operands_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (ParseStoreOption(args, i, store_)) continue;
    const bool taken = std::ranges::any_of(rules.value_options, [&](std::string_view option) {
      return TakeValueOption(args, i, option, values_.find(option)->second);
    });
    if (taken) continue;
    if (std::ranges::find(rules.flags, arg) != rules.flags.end()) {
      flags_.emplace_back(arg);
      continue;
    }
    throw BadUsage("unknown option '" + std::string(arg) + "'");
  }
  if (operands_.size() < rules.min_operands) throw BadUsage("missing " + std::string(rules.operand_name));
  if (operands_.size() > rules.max_operands) {
    throw BadUsage("unexpected argument '" + std::string(operands_[rules.max_operands]) + "'");
  }
}

const std::optional<std::string>& Arguments::value(std::string_view option) const {
  return values_.find(option)->second;
}

bool Arguments::flag(std::string_view name) const { return std::ranges::find(flags_, name) != flags_.end(); }

}  // namespace zarvo::tool
