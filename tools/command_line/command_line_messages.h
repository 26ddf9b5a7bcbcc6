// The command-line parser's errors, reworded for the people who type the
// commands: "--json needs a value", not "--json: 1 required FILE missing".
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace command_line {

std::string Reworded(const CLI::ParseError& error);

}  // namespace command_line
