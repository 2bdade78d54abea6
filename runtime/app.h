#pragma once
// A registry of start-up methods: static methods marked StartupMethod (runtime/startup_method.h) on the types
// registered with the reflection layer. Collect records them in "runtimeOnLoad.json" in the settings folder
// (runtime/storage/persist_helper.h), an object of full type name to method name; Setup calls the recorded methods in the
// file's order. Nothing in the framework calls App; it is offered to applications.

namespace Net::Config {

class App {
public:
    // Walks the modules in load order and their types in registration order, interfaces left out, and records for
    // each type its static method marked StartupMethod (a later marked method of the same type replaces an
    // earlier one). Writes the file, replacing it; a failed write leaves the old file and throws.
    static void Collect();

    // Init().
    static void Setup();

    // Reads the file (nothing happens when it is missing or empty) and, for each module in load order and each
    // entry in file order, calls without arguments the static method of that name that the module's type of that
    // full name declares; a type or method that no longer exists is skipped. An exception thrown by a method ends
    // Init and reaches the caller; the methods after it are not called. Throws FormatException when the file is
    // not an object of texts.
    static void Init();
};

}  // namespace Net::Config
