// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CommandLineMistakes.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace flrctl {
namespace {

struct Reading {
    std::string where; // "flrctl capture": the command the words reached
    std::string mistake;
};

// The option as the command sees it: its own, or one of the commands it
// falls through to (--json of the program after a subcommand).
CLI::Option* findOption(CLI::App* command, const std::string& name)
{
    for (CLI::App* app = command; app != nullptr; app = app->get_fallthrough() ? app->get_parent() : nullptr) {
        if (CLI::Option* option = app->get_option_no_throw(name); option != nullptr) {
            return option;
        }
    }
    return nullptr;
}

std::vector<std::string> optionNames(CLI::App* command)
{
    std::vector<std::string> names;
    for (CLI::App* app = command; app != nullptr; app = app->get_fallthrough() ? app->get_parent() : nullptr) {
        for (const CLI::Option* option : app->get_options()) {
            for (const std::string& name : option->get_lnames()) {
                names.push_back("--" + name);
            }
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

CLI::App* subcommandNamed(CLI::App* command, const std::string& word)
{
    const auto found = command->get_subcommands([&](const CLI::App* sub) { return sub->check_name(word); });
    return found.empty() ? nullptr : found.front();
}

std::vector<std::string> commandNames(CLI::App* command)
{
    std::vector<std::string> names;
    for (const CLI::App* sub : command->get_subcommands([](const CLI::App*) { return true; })) {
        names.push_back(sub->get_name());
    }
    return names;
}

std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// "; did you mean 'journal'?" when one valid word is a slip of the finger
// away, else the valid words themselves.
std::string nearest(const std::string& word, const std::vector<std::string>& valid, const char* kind)
{
    std::optional<std::string> best;
    std::size_t bestDistance = 0;
    for (const std::string& candidate : valid) {
        const std::size_t distance = editDistance(word, candidate);
        if (!best || distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    // Two slips, or one in a short word: further than that the nearest word
    // is a guess, not a correction.
    const std::size_t allowed = std::max<std::size_t>(1, std::min<std::size_t>(2, word.size() / 3));
    if (best && bestDistance <= allowed) {
        return "; did you mean '" + *best + "'?";
    }
    return std::string("; valid ") + kind + ": " + listed(valid);
}

Reading readWords(CLI::App& app, const std::vector<std::string>& arguments)
{
    Reading reading{app.get_name(), {}};
    CLI::App* command = &app;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") {
            break;
        }
        if (word.size() > 1 && word[0] == '-') {
            const std::string name = word.substr(0, word.find('='));
            const CLI::Option* option = findOption(command, name);
            if (option == nullptr) {
                reading.mistake = "unknown option '" + name + "'" + nearest(name, optionNames(command), "options");
                return reading;
            }
            // The option's value is the next word unless given with '='.
            if (word.find('=') == std::string::npos && option->get_items_expected_max() > 0) {
                ++i;
            }
            continue;
        }
        if (CLI::App* sub = subcommandNamed(command, word); sub != nullptr) {
            command = sub;
            reading.where += " " + word;
            continue;
        }
        if (command->get_require_subcommand_min() > 0) {
            reading.mistake = "unknown command '" + word + "'" + nearest(word, commandNames(command), "commands");
            return reading;
        }
    }
    if (command->get_require_subcommand_min() > 0) {
        reading.mistake = "a command is needed: " + listed(commandNames(command));
    }
    return reading;
}

} // namespace

std::size_t editDistance(const std::string& from, const std::string& to)
{
    // Optimal string alignment distance, row by row.
    std::vector<std::size_t> before(to.size() + 1);
    std::vector<std::size_t> previous(to.size() + 1);
    std::vector<std::size_t> current(to.size() + 1);
    for (std::size_t j = 0; j <= to.size(); ++j) {
        previous[j] = j;
    }
    for (std::size_t i = 1; i <= from.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            const std::size_t cost = from[i - 1] == to[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(current);
    }
    return previous[to.size()];
}

std::string describeParseError(CLI::App& app, const std::vector<std::string>& arguments,
                               const CLI::ParseError& error)
{
    const Reading reading = readWords(app, arguments);
    std::string mistake = reading.mistake.empty() ? error.what() : reading.mistake;
    // The parser's own sentences start with a capital; ours follow a colon.
    // A name in capitals ("FID is required") is left as it is.
    if (reading.mistake.empty() && mistake.size() > 1 && std::islower(static_cast<unsigned char>(mistake[1]))) {
        mistake[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(mistake[0])));
    }
    return reading.where + ": " + mistake + "\n" + app.get_name() + ": run '" + reading.where +
           " --help' for the commands and their arguments\n";
}

} // namespace flrctl
