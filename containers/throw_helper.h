/*
 * Raises exceptions whose text is looked up from enum members by position. A caller picks the
 * method for the exception type and passes a member; GetArgumentName or GetResourceName uses the
 * member's numeric value as an index into a table of names, and the string goes to the exception's
 * constructor. The order of each enum and of its table therefore has to stay in step. The Throw
 * methods are [[noreturn]], so a caller needs no return statement after one. The tables and
 * messages are constants, so threads share no mutable state here.
 */
#pragma once
// The one route of the containers' argument and state errors. An error names its argument by the name of an
// ExceptionArgument member (the exception's ParamName()) or its condition by the name of an ExceptionResource
// member (the exception's Message()), spelled exactly: ThrowInvalidOperationException(InvalidOperation_EmptyStack)
// raises an InvalidOperationException whose Message() is "InvalidOperation_EmptyStack".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "containers/exception.h"

namespace Net::System {

// The values are implicit, from obj = 0 to sourceBytesToCopy = 23, and serve as indexes into the
// table in GetArgumentName: key is 5 and names[5] is "key". A member inserted in the middle needs
// its name at the same place in the table, or the members from there on report a neighbour's name.
enum class ExceptionArgument : int32_t {
    obj,
    dictionary,
    dictionaryCreationThreshold,
    array,
    info,
    key,
    collection,
    list,
    match,
    converter,
    queue,
    stack,
    capacity,
    index,
    startIndex,
    value,
    count,
    arrayIndex,
    name,
    mode,
    item,
    options,
    view,
    sourceBytesToCopy,
};

// Numbered implicitly from 0 to 45 and paired by position with the table in GetResourceName;
// InvalidOperation_EmptyStack is 33, for instance. Reordering the members without the table still
// compiles but changes the messages.
enum class ExceptionResource : int32_t {
    Argument_ImplementIComparable,
    Argument_InvalidType,
    Argument_InvalidArgumentForComparison,
    Argument_InvalidRegistryKeyPermissionCheck,
    ArgumentOutOfRange_NeedNonNegNum,
    Arg_ArrayPlusOffTooSmall,
    Arg_NonZeroLowerBound,
    Arg_RankMultiDimNotSupported,
    Arg_RegKeyDelHive,
    Arg_RegKeyStrLenBug,
    Arg_RegSetStrArrNull,
    Arg_RegSetMismatchedKind,
    Arg_RegSubKeyAbsent,
    Arg_RegSubKeyValueAbsent,
    Argument_AddingDuplicate,
    Serialization_InvalidOnDeser,
    Serialization_MissingKeys,
    Serialization_NullKey,
    Argument_InvalidArrayType,
    NotSupported_KeyCollectionSet,
    NotSupported_ValueCollectionSet,
    ArgumentOutOfRange_SmallCapacity,
    ArgumentOutOfRange_Index,
    Argument_InvalidOffLen,
    Argument_ItemNotExist,
    ArgumentOutOfRange_Count,
    ArgumentOutOfRange_InvalidThreshold,
    ArgumentOutOfRange_ListInsert,
    NotSupported_ReadOnlyCollection,
    InvalidOperation_CannotRemoveFromStackOrQueue,
    InvalidOperation_EmptyQueue,
    InvalidOperation_EnumOpCantHappen,
    InvalidOperation_EnumFailedVersion,
    InvalidOperation_EmptyStack,
    ArgumentOutOfRange_BiggerThanCollection,
    InvalidOperation_EnumNotStarted,
    InvalidOperation_EnumEnded,
    NotSupported_SortedListNestedWrite,
    InvalidOperation_NoValue,
    InvalidOperation_RegRemoveSubKey,
    Security_RegistryPermission,
    UnauthorizedAccess_RegistryNoWrite,
    ObjectDisposed_RegKeyClosed,
    NotSupported_InComparableType,
    Argument_InvalidRegistryOptionsCheck,
    Argument_InvalidRegistryViewCheck,
};

// The method alone decides the exception type. A resource is not checked against it, so
// ThrowInvalidOperationException(NotSupported_ReadOnlyCollection) compiles and raises an
// InvalidOperationException with that message.
class ThrowHelper {
public:
    // The standard wording of the kinds whose text the containers do not fix.
    static constexpr std::string_view ArgumentOutOfRangeMessage =
        "Specified argument was out of the range of valid values.";
    // Does not say which argument was null; that travels separately as the parameter name.
    static constexpr std::string_view ArgumentNullMessage = "Value cannot be null.";
    // Fixed text: the missing key itself is not included, since ThrowKeyNotFoundException takes no
    // arguments.
    static constexpr std::string_view KeyNotFoundMessage = "The given key was not present in the dictionary.";
    static constexpr std::string_view NullReferenceMessage = "Object reference not set to an instance of an object.";

    // The member's name for 0 to 23; "" for any other value.
    static std::string GetArgumentName(ExceptionArgument argument) {
        // The explicit size guards one direction only: a 25th name does not compile until the size
        // is raised, while a size raised without a name leaves an empty entry at the end.
        static constexpr std::array<std::string_view, 24> names = {
            "obj",        "dictionary", "dictionaryCreationThreshold",
            "array",      "info",       "key",
            "collection", "list",       "match",
            "converter",  "queue",      "stack",
            "capacity",   "index",      "startIndex",
            "value",      "count",      "arrayIndex",
            "name",       "mode",       "item",
            "options",    "view",       "sourceBytesToCopy",
        };
        // The enum's underlying type is int32_t, so a cast can produce a value that no member has.
        // The signed copy lets the test below catch negatives; converted straight to size_t, -1
        // would become a huge index.
        auto i = static_cast<int32_t>(argument);
        if (i < 0 || i >= static_cast<int32_t>(names.size())) return std::string();
        // Copies the name into a string that the caller owns; the table holds only views of
        // literals.
        return std::string(names[static_cast<size_t>(i)]);
    }

    // The member's name for 0 to 45; "" for any other value.
    static std::string GetResourceName(ExceptionResource resource) {
        // Same order as ExceptionResource, one name for each member. A new member appended to the
        // enum needs its name here and a size of 47.
        static constexpr std::array<std::string_view, 46> names = {
            "Argument_ImplementIComparable",
            "Argument_InvalidType",
            "Argument_InvalidArgumentForComparison",
            "Argument_InvalidRegistryKeyPermissionCheck",
            "ArgumentOutOfRange_NeedNonNegNum",
            "Arg_ArrayPlusOffTooSmall",
            "Arg_NonZeroLowerBound",
            "Arg_RankMultiDimNotSupported",
            "Arg_RegKeyDelHive",
            "Arg_RegKeyStrLenBug",
            "Arg_RegSetStrArrNull",
            "Arg_RegSetMismatchedKind",
            "Arg_RegSubKeyAbsent",
            "Arg_RegSubKeyValueAbsent",
            "Argument_AddingDuplicate",
            "Serialization_InvalidOnDeser",
            "Serialization_MissingKeys",
            "Serialization_NullKey",
            "Argument_InvalidArrayType",
            "NotSupported_KeyCollectionSet",
            "NotSupported_ValueCollectionSet",
            "ArgumentOutOfRange_SmallCapacity",
            "ArgumentOutOfRange_Index",
            "Argument_InvalidOffLen",
            "Argument_ItemNotExist",
            "ArgumentOutOfRange_Count",
            "ArgumentOutOfRange_InvalidThreshold",
            "ArgumentOutOfRange_ListInsert",
            "NotSupported_ReadOnlyCollection",
            "InvalidOperation_CannotRemoveFromStackOrQueue",
            "InvalidOperation_EmptyQueue",
            "InvalidOperation_EnumOpCantHappen",
            "InvalidOperation_EnumFailedVersion",
            "InvalidOperation_EmptyStack",
            "ArgumentOutOfRange_BiggerThanCollection",
            "InvalidOperation_EnumNotStarted",
            "InvalidOperation_EnumEnded",
            "NotSupported_SortedListNestedWrite",
            "InvalidOperation_NoValue",
            "InvalidOperation_RegRemoveSubKey",
            "Security_RegistryPermission",
            "UnauthorizedAccess_RegistryNoWrite",
            "ObjectDisposed_RegKeyClosed",
            "NotSupported_InComparableType",
            "Argument_InvalidRegistryOptionsCheck",
            "Argument_InvalidRegistryViewCheck",
        };
        auto i = static_cast<int32_t>(resource);
        // 45 is the last index that passes; 46 or -1 gives the empty string, so a bad value still
        // leads to the intended exception type, only without a message.
        if (i < 0 || i >= static_cast<int32_t>(names.size())) return std::string();
        return std::string(names[static_cast<size_t>(i)]);
    }

    // Names "index".
    [[noreturn]] static void ThrowArgumentOutOfRangeException() {
        // The literal equals what GetArgumentName(ExceptionArgument::index) returns, so this
        // matches the next overload called with index.
        throw ArgumentOutOfRangeException(std::string(ArgumentOutOfRangeMessage), "index");
    }
    // The message stays generic and the argument's name goes in as the second constructor
    // argument: capacity gives a ParamName() of "capacity".
    [[noreturn]] static void ThrowArgumentOutOfRangeException(ExceptionArgument argument) {
        throw ArgumentOutOfRangeException(std::string(ArgumentOutOfRangeMessage), GetArgumentName(argument));
    }
    // The resource is not part of the exception: the message stays the standard wording.
    [[noreturn]] static void ThrowArgumentOutOfRangeException(ExceptionArgument argument, ExceptionResource) {
        // Same result as the overload without a resource: (capacity,
        // ArgumentOutOfRange_SmallCapacity) reports only "capacity".
        throw ArgumentOutOfRangeException(std::string(ArgumentOutOfRangeMessage), GetArgumentName(argument));
    }
    // The resource's name becomes the whole message, and no parameter name is passed to the
    // exception.
    [[noreturn]] static void ThrowArgumentException(ExceptionResource resource) {
        throw ArgumentException(GetResourceName(resource));
    }
    // The argument is not part of the exception.
    [[noreturn]] static void ThrowArgumentException(ExceptionResource resource, ExceptionArgument) {
        // Passing key with Argument_AddingDuplicate gives the same exception as passing the
        // resource alone, so a handler cannot tell from it which argument was meant.
        throw ArgumentException(GetResourceName(resource));
    }
    [[noreturn]] static void ThrowArgumentNullException(ExceptionArgument argument) {
        // Message first, parameter name second, the same constructor order as for
        // ArgumentOutOfRangeException.
        throw ArgumentNullException(std::string(ArgumentNullMessage), GetArgumentName(argument));
    }
    [[noreturn]] static void ThrowKeyNotFoundException() {
        throw KeyNotFoundException(std::string(KeyNotFoundMessage));
    }
    // "Arg_WrongType" has no member in ExceptionResource, so the text is given directly instead of
    // through GetResourceName.
    [[noreturn]] static void ThrowWrongKeyTypeArgumentException() { throw ArgumentException("Arg_WrongType"); }
    // Raises exactly what the key version does; the message does not show whether the key or the
    // value had the wrong type.
    [[noreturn]] static void ThrowWrongValueTypeArgumentException() { throw ArgumentException("Arg_WrongType"); }
    // For container state errors such as InvalidOperation_EnumFailedVersion; the member's name is
    // all the detail the exception carries.
    [[noreturn]] static void ThrowInvalidOperationException(ExceptionResource resource) {
        throw InvalidOperationException(GetResourceName(resource));
    }
    // Takes any resource, though the members prefixed NotSupported_ are the ones that read as its
    // messages.
    [[noreturn]] static void ThrowNotSupportedException(ExceptionResource resource) {
        throw NotSupportedException(GetResourceName(resource));
    }
    // The name is looked up before the exception is built, as in the other methods that take a
    // resource.
    [[noreturn]] static void ThrowSerializationException(ExceptionResource resource) {
        throw SerializationException(GetResourceName(resource));
    }
    // Differs from its neighbours only in the exception type, which is what a catch clause selects
    // on.
    [[noreturn]] static void ThrowSecurityException(ExceptionResource resource) {
        throw SecurityException(GetResourceName(resource));
    }
    [[noreturn]] static void ThrowUnauthorizedAccessException(ExceptionResource resource) {
        throw UnauthorizedAccessException(GetResourceName(resource));
    }
    // The object name travels as the exception's ParamName().
    [[noreturn]] static void ThrowObjectDisposedException(std::string objectName, ExceptionResource resource) {
        // The parameters come in the opposite order to the constructor's, which takes the message
        // first. objectName is received by value, so it can be moved into the exception without
        // touching the caller's string.
        throw ObjectDisposedException(GetResourceName(resource), std::move(objectName));
    }
    // Throws an ordinary C++ exception that callers can catch; it has to be called explicitly,
    // since dereferencing a null pointer does not lead here.
    [[noreturn]] static void ThrowNullReferenceException() {
        throw NullReferenceException(std::string(NullReferenceMessage));
    }
};

}  // namespace Net::System
