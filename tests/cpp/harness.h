// A small test harness: each test is a function registered under its name;
// the runner runs the one named on its command line, so that CTest shows
// each on its own (and a cross build runs them under emulation as they are).
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace harness {

using Test = void (*)();

struct Registration {
    Registration(const char* name, Test test);
};
std::map<std::string, Test>& tests();
// The runner's argument after the test's name; "" without one.
const std::string& argument();
void setArgument(const std::string& text);

// A failed expectation: what was expected, where. Thrown by `fail`; the
// runner reports it, and a table's row takes it as that row's failure.
struct Failure {
    std::string what;
};
[[noreturn]] void fail(const char* file, int line, const std::string& what);

// The rows of a table test, each checked on its own: a row ends at its
// first failure and the rows after it still run; the test fails at its end
// with every failing row.
//     for (const Row& row : rows) harness::row(row.name, [&] { ...EXPECTs... });
void noteFailedRow(const std::string& where, const Failure& failure);

template <class Check>
void row(const std::string& where, Check check) {
    try {
        check();
    } catch (const Failure& failure) {
        noteFailedRow(where, failure);
    }
}
// The failures of the rows so far, one a line; "" when none failed.
const std::string& failedRows();

inline std::string describe(const std::string& text) {
    std::ostringstream out;
    out << '"';
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out << c;
        } else {
            out << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
        }
    }
    out << '"';
    return out.str();
}
inline std::string describe(const char* text) { return text ? describe(std::string(text)) : "null"; }
template <class Number>
std::string describe(const Number& number) {
    std::ostringstream out;
    out << number;
    return out.str();
}
template <class Item>
std::string describe(const std::vector<Item>& items) {
    std::string out = "[";
    for (const Item& item : items) out += (out.size() > 1 ? ", " : "") + describe(item);
    return out + "]";
}

template <class A, class B>
void expectEqual(const A& actual, const B& expected, const char* actualText, const char* file, int line,
                 const std::string& where) {
    if (actual == expected) return;
    fail(file, line, where + (where.empty() ? "" : ": ") + actualText + " is " + describe(actual) + ", expected " +
                         describe(expected));
}

}  // namespace harness

#define TEST(name)                                                            \
    static void name();                                                       \
    static const harness::Registration name##Registration(#name, name);      \
    static void name()

// EXPECT_EQ(actual, expected, what the case is).
#define EXPECT_EQ(actual, expected, where) \
    harness::expectEqual((actual), (expected), #actual, __FILE__, __LINE__, std::string(where))
#define EXPECT(condition, where) \
    ((condition) ? void() : harness::fail(__FILE__, __LINE__, std::string(where) + ": " #condition))
