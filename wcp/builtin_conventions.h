// The texts every table built-in reports in $err, built one way for all
// families. A built-in stops at its first failed step and reports it with
// SetError (value ""); on success it calls Succeed, which removes $err.
#pragma once

#include <string>

// "a" + object + "::" + operation + "() failed", as in "aConfig::setAll() failed".
std::string WcpOperationFailed(const std::string& object, const std::string& operation);
// The same without the leading "a" ("Country::setDesc() failed"), for the
// families that write it so.
std::string WcpOperationFailedBare(const std::string& object, const std::string& operation);
// "Array: %" + assoc + " must contain a '" + column + "' element."
std::string WcpMissingKeyElement(const std::string& assoc, const std::string& column);
// A create refused for one element of its assoc: failure + ": the '" +
// column + "' element is empty." for an empty value, else failure + ": '" +
// value + "' in the '" + column + "' element " + why (why ends the sentence).
std::string WcpRefusedElement(const std::string& failure, const std::string& column, const std::string& value,
                              const std::string& why);
