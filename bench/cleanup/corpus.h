// The cleanup corpus (bench/cleanup/transcripts.tsv, made by
// make_corpus.py), read by the rules' benchmark and tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sorrelvane::corpus {

struct Transcript {
  std::string id, tone, voice, script, recognised;
  std::vector<std::string> keep;  // facts the cleanup must keep ("?" marks one recognition lost)
  std::vector<std::string> gone;  // fillers, markers and retracted words it must remove
};

inline std::string unescaped(const std::string& field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 1 < field.size()) {
      ++i;
      text += field[i] == 'n' ? '\n' : field[i];
    } else {
      text += field[i];
    }
  }
  return text;
}

inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  return parts;
}

// The rows after the header; empty when the file cannot be read.
inline std::vector<Transcript> read(const std::string& path) {
  std::ifstream file(path);
  std::vector<Transcript> corpus;
  std::string line;
  std::getline(file, line);
  while (std::getline(file, line)) {
    auto fields = split(line, '\t');
    fields.resize(7);
    corpus.push_back({fields[0], fields[1], fields[2], unescaped(fields[3]), unescaped(fields[4]),
                      split(fields[5], '|'), split(fields[6], '|')});
  }
  return corpus;
}

}  // namespace sorrelvane::corpus
