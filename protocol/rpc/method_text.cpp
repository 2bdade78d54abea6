/*
 * Builds the signature text by concatenation; a null method gives an empty string, and a null
 * parameter type leaves its place between the commas empty.
 */
#include "protocol/rpc/method_text.h"

namespace Net::Share {

std::string MethodText(const Reflection::MethodInfo* method) {
    if (method == nullptr) return std::string();
    std::string text = method->return_type ? method->return_type->name : std::string("Void");
    text += ' ';
    text += method->name;
    text += '(';
    for (size_t i = 0; i < method->parameters.size(); ++i) {
        if (i > 0) text += ", ";
        text += method->parameters[i] ? method->parameters[i]->name : std::string();
    }
    text += ')';
    return text;
}

}  // namespace Net::Share
