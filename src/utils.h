#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The argument's bytes as UTF-8 text: each maximal ill-formed subpart becomes one U+FFFD.
std::string decodeArgument(std::string_view bytes);

// What follows the first `count` user-perceived characters, or none where the text is shorter.
std::optional<std::string> removeLeadingCharacters(const std::string& text, std::int32_t count);

// One line on standard output: the item, or two items with one blank between them.
void print(std::string_view item);
void print(std::string_view first, std::string_view second);

// `status`, unless standard output could not take everything written to it.
std::int32_t finishOutput(std::int32_t status);

std::int32_t getWallpaper();
std::int32_t setWallpaper(const std::string& path);
