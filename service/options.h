// The command line of sorrelvane-cleanup.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace sorrelvane::service {

struct CommandLine {
  std::string listen = "127.0.0.1:7711";
  std::filesystem::path token_file;     // empty: no token
  std::filesystem::path settings_file;  // empty: the default path
  // Settings given as options, in the settings file's keys; they override
  // the file for this run.
  nlohmann::json overrides = nlohmann::json::object();
};

inline constexpr std::string_view USAGE =
    "usage: sorrelvane-cleanup [--listen HOST:PORT] [--token-file FILE] [--settings FILE]\n"
    "                          [--engine rules|local|openai] [--model FILE.gguf]\n"
    "                          [--endpoint URL] [--endpoint-model NAME] [--api-key-file FILE]\n"
    "                          [--deadline-ms N] [--idle-minutes N]\n";

// An error names the option that is unknown, lacks its value or has a bad one.
Result<CommandLine> parse_command_line(const std::vector<std::string>& arguments);

}  // namespace sorrelvane::service
