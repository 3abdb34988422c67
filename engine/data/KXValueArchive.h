#pragma once
// The byte form in which a managed item's properties are kept in the store. It restores exactly
// what it was given: booleans stay booleans, integers and reals stay apart, decimals keep every
// digit, dates (of the years 0 to 9999, as in property lists) keep every bit, dictionaries keep
// their key order. Configuration records inside are kept as their serialized property lists and
// made again on reading. Each container carries its byte length, so one top-level key can be
// read without decoding the rest.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/runtime/Value.h"

namespace kx {

class KXValueArchive {
public:
    // The bytes of the value, or nothing (with the reason) when it holds something that cannot
    // be kept: an absent value, a date outside the years 0 to 9999 or an object that is neither
    // a container nor a record.
    static std::optional<std::string> archive(const Value& value, std::string* error = nullptr);
    // The same bytes written over `out`, whose storage is kept for the next use: a batch archives
    // each row into one buffer. False (with the reason) where archive() gives nothing; `out`
    // then holds no archive.
    static bool archive(const Value& value, std::string& out, std::string* error = nullptr);
    // The bytes archive() gives for a dictionary of these string keys (distinct) and values in
    // this order, written over `out` without making the dictionary: a batch keeps a small record
    // per row.
    static bool archiveEntries(std::initializer_list<std::pair<std::string_view, const Value*>> entries,
                               std::string& out, std::string* error = nullptr);
    // The value, containers mutable; nothing for bytes that are not an archive. A dictionary at
    // the top is made with room for `room` more entries, for a caller that adds its own.
    static std::optional<Value> unarchive(std::string_view bytes, std::size_t room = 0);
    // The dictionary at the top of an archive, as valueForKey reads it: null when the top holds
    // anything else (a record too, even one whose class is gone and that unarchive() gives back
    // as the dictionary it was kept as), so that a whole read and a one-key read agree.
    static Ref<Dictionary> unarchiveDictionary(std::string_view bytes, std::size_t room = 0);
    // The value under the key of an archived dictionary, decoding only that value; absent when
    // the archive holds no dictionary or no such key.
    static Value valueForKey(std::string_view bytes, std::string_view key);
};

}  // namespace kx
