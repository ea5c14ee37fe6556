// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_OUTPUT_H
#define FLRCTL_OUTPUT_H

// What a command prints: for people, columns under a header line, aligned
// (as findmnt and ip print); with --json, one JSON object per line.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <FlrDriver.h>

namespace flrctl {

// One value of an answer: its column header, its JSON key, the value as JSON
// and as shown in a column.
struct Field {
    std::string header;
    std::string key;
    nlohmann::json value;
    std::string text;
    // A text from the driver or the file system: shown with its spaces when
    // it is the last column. `bytes` is the text itself.
    bool freeText = false;
    std::string bytes{};
};

Field numberField(std::string header, std::string key, std::uint64_t value);
Field signedField(std::string header, std::string key, std::int64_t value);
Field textField(std::string header, std::string key, std::string_view value);
Field fidField(std::string header, std::string key, const fsf_fid& fid);
Field flagField(std::string header, std::string key, bool value, std::string_view onText, std::string_view offText);

using Record = std::vector<Field>;

// A text from the driver or the file system as JSON, losing no byte: a
// string when the text is valid UTF-8, else the array of its byte values
// (0 to 255), as names on Linux are bytes and need not be UTF-8.
nlohmann::json jsonText(std::string_view bytes);

bool isUtf8(std::string_view bytes);

// Serialises JSON as one line. Texts are made JSON by jsonText, so no string
// holds a byte that is not UTF-8; should one, it is replaced rather than
// failing the whole answer.
std::string jsonLine(const nlohmann::json& value);

class Output {
public:
    Output(bool json, std::ostream& stream) : json_(json), stream_(stream) {}

    bool json() const { return json_; }
    std::ostream& stream() { return stream_; }

    // A command's answer: a header line and one line of values, each column
    // as wide as its widest cell; or one JSON object.
    void record(const Record& fields);

    // Several answers of one kind (rows under one header), or one JSON
    // object per row.
    void table(const std::vector<Record>& rows);

private:
    bool json_;
    std::ostream& stream_;
};

} // namespace flrctl

#endif
