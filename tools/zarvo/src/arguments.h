// The command line of one definition command: the shared store options,
// the command's own options and flags, and its operands.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store_options.h"

namespace zarvo::tool {

// What a command accepts besides the store options.
struct ArgumentRules {
  std::vector<std::string_view> value_options{};  // "--description" (NAME VALUE or NAME=VALUE)
  std::vector<std::string_view> flags{};        // "--json"
  std::size_t min_operands = 0;
  std::size_t max_operands = 0;  // SIZE_MAX: any number
  std::string_view operand_name = "ID";  // for "missing ID"
};

class Arguments {
 public:
  // Parses `args`; "--" makes everything after it an operand. Throws
  // BadUsage for an unknown option, a missing value or a wrong number of
  // operands.
  Arguments(std::span<const std::string_view> args, const ArgumentRules& rules);

  const StoreOptions& store() const { return store_; }
  const std::optional<std::string>& value(std::string_view option) const;
  bool flag(std::string_view name) const;
  const std::vector<std::string_view>& operands() const { return operands_; }

 private:
  StoreOptions store_;
  std::map<std::string, std::optional<std::string>, std::less<>> values_;
  std::vector<std::string> flags_;
  std::vector<std::string_view> operands_;
};

}  // namespace zarvo::tool
