/*
 * A root exception stores a text and an optional parameter name, and a short-lived macro derives
 * the other kinds from it, which differ only in type and base.
 */
#pragma once
// The framework's error kinds. Every subsystem throws these; a caller tells the kinds apart by type and reads the
// text with Message() and the offending parameter, where there is one, with ParamName().

#include <exception>
#include <string>
#include <utility>

namespace Net {

class Exception : public std::exception {
public:
    Exception() = default;
    explicit Exception(std::string message) : message_(std::move(message)) {}
    // Both arguments are strings, so swapping them still compiles; the text comes first.
    Exception(std::string message, std::string paramName)
        : message_(std::move(message)), paramName_(std::move(paramName)) {}

    const std::string& Message() const noexcept { return message_; }
    const std::string& ParamName() const noexcept { return paramName_; }
    // The pointer refers into message_, so it must not outlive this object; without a message it
    // is an empty string, not null.
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    std::string paramName_;
};

// Inherited constructors give each kind the same one- and two-string forms; Base must already be
// defined, so order matters below.
#define TARNWELL_EXCEPTION_KIND(Name, Base) \
    class Name : public Base {              \
    public:                                 \
        using Base::Base;                   \
    }

TARNWELL_EXCEPTION_KIND(ArgumentException, Exception);
TARNWELL_EXCEPTION_KIND(ArgumentNullException, ArgumentException);
// A handler for ArgumentException also catches this, so put the narrower catch first.
TARNWELL_EXCEPTION_KIND(ArgumentOutOfRangeException, ArgumentException);
TARNWELL_EXCEPTION_KIND(KeyNotFoundException, Exception);
TARNWELL_EXCEPTION_KIND(InvalidOperationException, Exception);
// Caught by InvalidOperationException handlers too.
TARNWELL_EXCEPTION_KIND(ObjectDisposedException, InvalidOperationException);
TARNWELL_EXCEPTION_KIND(NotSupportedException, Exception);
TARNWELL_EXCEPTION_KIND(NotImplementedException, Exception);
TARNWELL_EXCEPTION_KIND(NullReferenceException, Exception);
// Not an ArgumentException, unlike ArgumentOutOfRangeException, so argument handlers miss it.
TARNWELL_EXCEPTION_KIND(IndexOutOfRangeException, Exception);
TARNWELL_EXCEPTION_KIND(InvalidCastException, Exception);
TARNWELL_EXCEPTION_KIND(FormatException, Exception);
TARNWELL_EXCEPTION_KIND(OverflowException, Exception);
TARNWELL_EXCEPTION_KIND(SerializationException, Exception);
TARNWELL_EXCEPTION_KIND(SecurityException, Exception);
TARNWELL_EXCEPTION_KIND(UnauthorizedAccessException, Exception);

#undef TARNWELL_EXCEPTION_KIND

}  // namespace Net
