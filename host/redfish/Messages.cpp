/*
 * Holds a table of Base registry messages and turns an entry and its arguments into the JSON that
 * a Redfish answer carries. baseMessage finds the entry through definition, checks the argument
 * count and has fill put the arguments into the text. errorBody wraps finished messages in the
 * `error` object, picks the message that heads it and sends the list through cappedMessages.
 * argumentText and propertyPointer make the strings that go into messages, from a JSON value and
 * from a path of names. The table is constant and nothing is remembered between calls; an unknown
 * key or a wrong argument count throws std::logic_error.
 */
#include "host/redfish/Messages.h"

#include <stdexcept>

namespace redfish {

// Ends in a dot so that a key can be appended as it is: "Created" becomes "Base.1.22.Created". The
// id carries only the major and minor version of the registry, so the last number of 1.22.1 does
// not appear. Clients look a message up by this id, so the prefix and the texts in the table have
// to change together when another registry version is taken over.
const char kBaseMessagePrefix[] = "Base.1.22.";

namespace {

// From the registry file Base.1.22.1.json.
const std::vector<MessageDefinition> kDefinitions = {
    {"ActionParameterMissing",
     "The action %1 requires the parameter %2 to be present in the request body.", "Critical", 2,
     "Supply the action with the required parameter in the request body when the request is "
     "resubmitted.",
     "Indicates that the action requested was missing an action parameter that is required to "
     "process the action."},
    {"ActionParameterUnknown", "The action %1 was submitted with the invalid parameter %2.",
     "Warning", 2,
     "Correct the invalid action parameter and resubmit the request if the operation failed.",
     "Indicates that an action was submitted but an action parameter supplied did not match any of "
     "the known parameters."},
    {"ActionParameterValueNotInList",
     "The value '%1' for the parameter %2 in the action %3 is not in the list of acceptable "
     "values.",
     "Warning", 3,
     "Choose a value from the enumeration list that the implementation can support and resubmit "
     "the request if the operation failed.",
     "Indicates that a parameter was given the correct value type but the value of that parameter "
     "was not supported.  The value is not in an enumeration."},
    {"ActionParameterValueTypeError",
     "The value '%1' for the parameter %2 in the action %3 is not a type that the parameter can "
     "accept.",
     "Warning", 3,
     "Correct the value for the parameter in the request body and resubmit the request if the "
     "operation failed.",
     "Indicates that a parameter was given the wrong value type, such as when a number is supplied "
     "for a parameter that requires a string."},
    {"ActionNotSupported", "The action %1 is not supported by the resource.", "Critical", 1,
     "Check the Actions property in the resource for the supported actions.",
     "Indicates that the action supplied with the `POST` operation is not supported by the "
     "resource."},
    {"ActionParameterNotSupported",
     "The parameter %1 for the action %2 is not supported on the target resource.", "Warning", 2,
     "Remove the parameter supplied and resubmit the request if the operation failed.",
     "Indicates that the parameter supplied for the action is not supported on the resource."},
    {"ActionParameterValueConflict",
     "The parameter '%1' with the requested value of '%2' does not meet the constraints of the "
     "implementation.",
     "Warning", 2, "None.",
     "Indicates that the requested parameter value could not be completed because of a mismatch "
     "with other parameters or properties in the resource."},
    {"ActionParameterValueError", "The value for the parameter %1 in the action %2 is invalid.",
     "Warning", 2,
     "Correct the value for the parameter in the request body and resubmit the request if the "
     "operation failed.",
     "Indicates that a parameter was given an invalid value."},
    {"ActionParameterValueFormatError",
     "The value '%1' for the parameter %2 in the action %3 is not a format that the parameter can "
     "accept.",
     "Warning", 3,
     "Correct the value for the parameter in the request body and resubmit the request if the "
     "operation failed.",
     "Indicates that a parameter was given the correct value type but the format of the value is "
     "not supported."},
    {"Created", "The resource was created successfully.", "OK", 0, "None.",
     "Indicates that all conditions of a successful create operation were met."},
    {"CreateLimitReachedForResource",
     "The create operation failed because the resource has reached the limit of possible "
     "resources.",
     "Critical", 0,
     "Either delete resources and resubmit the request if the operation failed or do not resubmit "
     "the request.",
     "Indicates that no more resources can be created on the resource as it has reached its create "
     "limit."},
    {"EventSubscriptionLimitExceeded",
     "The event subscription failed due to the number of simultaneous subscriptions exceeding the "
     "limit of the implementation.",
     "Critical", 0,
     "Reduce the number of other subscriptions before trying to establish the event subscription "
     "or increase the limit of simultaneous subscriptions, if supported.",
     "Indicates that an event subscription establishment was requested but the operation failed "
     "due to the number of simultaneous connections exceeding the limit of the implementation."},
    {"GeneralError",
     "A general error has occurred.  See Resolution for information on how to resolve the error, "
     "or @Message.ExtendedInfo if Resolution is not provided.",
     "Critical", 0, "None.",
     "Indicates that a general error has occurred.  Use in `@Message.ExtendedInfo` is discouraged. "
     " When used in `@Message.ExtendedInfo`, implementations are expected to include a "
     "`Resolution` property with this message and provide a service-defined resolution to indicate "
     "how to resolve the error."},
    {"HeaderInvalid", "Header '%1' is invalid.", "Critical", 1,
     "Resubmit the request with a valid request header.",
     "Indicates that a request header is invalid."},
    {"InsufficientPrivilege",
     "There are insufficient privileges for the account or credentials associated with the current "
     "session to perform the requested operation.",
     "Critical", 0,
     "Either abandon the operation or change the associated access rights and resubmit the request "
     "if the operation failed.",
     "Indicates that the credentials associated with the established session do not have "
     "sufficient privileges for the requested operation."},
    {"InsufficientStorage", "Insufficient storage or memory available to complete the request.",
     "Critical", 0,
     "Increase the free storage space available to the service and resubmit the request.",
     "Indicates that the operation could not be completed due to a lack of storage or memory "
     "available to the service."},
    {"InternalError",
     "The request failed due to an internal service error.  The service is still operational.",
     "Critical", 0,
     "Resubmit the request.  If the problem persists, consider resetting the service.",
     "Indicates that the request failed for an unknown internal error but that the service is "
     "still operational."},
    {"InvalidURI", "The URI %1 was not found.", "Critical", 1,
     "Provide a valid URI and resubmit the request.",
     "Indicates that the operation encountered a URI that does not correspond to a valid "
     "resource."},
    {"MaximumErrorsExceeded", "Too many errors have occurred to report them all.", "Critical", 0,
     "Resolve other reported errors and retry the current operation.",
     "Indicates that so many errors have occurred that the reporting service cannot return them "
     "all."},
    {"MalformedJSON",
     "The request body submitted was malformed JSON and could not be parsed by the receiving "
     "service.",
     "Critical", 0, "Ensure that the request body is valid JSON and resubmit the request.",
     "Indicates that the request body was malformed JSON."},
    {"NoOperation",
     "The request body submitted contain no data to act upon and no changes to the resource took "
     "place.",
     "Warning", 0, "Add properties in the JSON object and resubmit the request.",
     "Indicates that the requested operation will not perform any changes on the service."},
    {"NoValidSession", "There is no valid session established with the implementation.", "Critical",
     0, "Establish a session before attempting any operations.",
     "Indicates that the operation failed because a valid session is required in order to access "
     "any resources."},
    {"OperationFailed",
     "An error occurred internal to the service as part of the overall request.  Partial results "
     "may have been returned.",
     "Warning", 0,
     "Resubmit the request.  If the problem persists, consider resetting the service or provider.",
     "Indicates that one of the internal operations necessary to complete the request failed.  An "
     "example of this is when an internal service provider is unable to complete the request, such "
     "as in aggregation or RDE."},
    {"OperationNotAllowed", "The HTTP method is not allowed on this resource.", "Critical", 0,
     "None.", "Indicates that the HTTP method in the request is not allowed on this resource."},
    {"PasswordChangeRequired",
     "The password provided for this account must be changed before access is granted.  PATCH the "
     "Password property for this account located at the target URI '%1' to complete this process.",
     "Critical", 1,
     "Change the password for this account using a PATCH to the Password property at the URI "
     "provided.",
     "Indicates that the password for the account provided must be changed before accessing the "
     "service.  The password can be changed with a `PATCH` to the `Password` property in the "
     "manager account resource instance.  Implementations that provide a default password for an "
     "account may require a password change prior to first access to the service."},
    {"PasswordComplexityNotMet",
     "The password provided for this account does not meet the password complexity requirements of "
     "the service.",
     "Critical", 0,
     "Resubmit the request with a password that meets the password complexity requirements as "
     "specified by the `PasswordGuidanceMessage` property in the `AccountService` resource.",
     "Indicates that the password for the account provided does not meet the password complexity "
     "requirements of the service.  The password for the account was not changed."},
    {"PasswordIncorrectLength",
     "The password provided for this account does not meet the password length requirements of the "
     "service.",
     "Critical", 0,
     "Resubmit the request with a password that meets the password length requirements as "
     "specified by the `MinPasswordLength` and `MaxPasswordLength` properties in the "
     "`AccountService` resource.",
     "Indicates that the password for the account provided does not meet the password length "
     "requirements of the service.  The password for the account was not changed."},
    {"PreconditionFailed",
     "The ETag supplied did not match the ETag required to change this resource.", "Critical", 0,
     "Try the operation again using the appropriate ETag.",
     "Indicates that the ETag supplied did not match the current ETag of the resource."},
    {"PropertyDuplicate", "The property %1 was duplicated in the request.", "Warning", 1,
     "Remove the duplicate property from the request body and resubmit the request if the "
     "operation failed.",
     "Indicates that a duplicate property was included in the request body."},
    {"PropertyMissing",
     "The property %1 is a required property and must be included in the request.", "Warning", 1,
     "Ensure that the property is in the request body and has a valid value and resubmit the "
     "request if the operation failed.",
     "Indicates that a required property was not supplied as part of the request."},
    {"PropertyNotUpdated",
     "The property %1 was not updated due to an internal service error.  The service is still "
     "operational.",
     "Critical", 1,
     "Resubmit the request.  If the problem persists, check for additional messages and consider "
     "resetting the service.",
     "Indicates that a property was not updated due to an internal service error, but the service "
     "is still functional."},
    {"PropertyNotWritable",
     "The property %1 is a read-only property and cannot be assigned a value.", "Warning", 1,
     "Remove the property from the request body and resubmit the request if the operation failed.",
     "Indicates that a property was given a value in the request body, but the property is a "
     "read-only property."},
    {"PropertyUnknown", "The property %1 is not in the list of valid properties for the resource.",
     "Warning", 1,
     "Remove the unknown property from the request body and resubmit the request if the operation "
     "failed.",
     "Indicates that an unknown property was included in the request body."},
    {"PropertyValueConflict",
     "The property '%1' could not be written because its value would conflict with the value of "
     "the '%2' property.",
     "Warning", 2, "None.",
     "Indicates that the requested write of a property value could not be completed because of a "
     "conflict with another property value."},
    {"PropertyValueError", "The value provided for the property %1 is not valid.", "Warning", 1,
     "Correct the value for the property in the request body and resubmit the request if the "
     "operation failed.",
     "Indicates that a property was given an invalid value."},
    {"PropertyValueFormatError",
     "The value '%1' for the property %2 is not a format that the property can accept.", "Warning",
     2,
     "Correct the value for the property in the request body and resubmit the request if the "
     "operation failed.",
     "Indicates that a property was given the correct value type but the format of the value is "
     "not supported."},
    {"PropertyValueIncorrect",
     "The property '%1' with the requested value of '%2' could not be written because the value is "
     "not acceptable for the property.",
     "Warning", 2, "None.",
     "Indicates that the requested write of a property value could not be completed because of an "
     "incorrect value of the property.  Examples include values that do not match a regular "
     "expression requirement, passwords that do not match the implementation constraints, or "
     "specifying an invalid URI in a reference property."},
    {"PropertyValueModified",
     "The property %1 was assigned the value '%2' due to modification by the service.", "Warning",
     2, "None.",
     "Indicates that a property was given the correct value type but the value of that property "
     "was modified.  Examples are truncated or rounded values."},
    {"PropertyValueNotInList",
     "The value '%1' for the property %2 is not in the list of acceptable values.", "Warning", 2,
     "Choose a value from the enumeration list that the implementation can support and resubmit "
     "the request if the operation failed.",
     "Indicates that a property was given the correct value type but the value of that property "
     "was not supported.  The value is not in an enumeration."},
    {"PropertyValueOutOfRange",
     "The value '%1' for the property %2 is not in the supported range of acceptable values.",
     "Warning", 2,
     "Correct the value for the property in the request body and resubmit the request if the "
     "operation failed.",
     "Indicates that a property was given the correct value type but the value of that property is "
     "outside the supported range."},
    {"PropertyValueResourceConflict",
     "The property '%1' with the requested value of '%2' could not be written because the value "
     "conflicts with the state or configuration of the resource at '%3'.",
     "Warning", 3, "None.",
     "Indicates that the requested write of a property value could not be completed due to the "
     "current state or configuration of another resource."},
    {"PropertyValueTypeError",
     "The value '%1' for the property %2 is not a type that the property can accept.", "Warning", 2,
     "Correct the value for the property in the request body and resubmit the request if the "
     "operation failed.",
     "Indicates that a property was given the wrong value type, such as when a number is supplied "
     "for a property that requires a string."},
    {"QueryCombinationInvalid",
     "Two or more query parameters in the request cannot be used together.", "Warning", 0,
     "Remove one or more of the query parameters and resubmit the request if the operation "
     "failed.",
     "Indicates the request contains multiple query parameters and that two or more of them "
     "cannot be used together."},
    {"QueryNotSupportedOnResource", "Querying is not supported on the requested resource.",
     "Warning", 0, "Remove the query parameters and resubmit the request if the operation failed.",
     "Indicates that query is not supported on the given resource, such as when the `$skip` query "
     "is attempted on a resource that is not a collection."},
    {"QueryParameterOutOfRange", "The value '%1' for the query parameter %2 is out of range %3.",
     "Warning", 3,
     "Reduce the value for the query parameter to a value that is within range, such as a start or "
     "count value that is within bounds of the number of resources in a collection or a page "
     "number that is within the range of valid pages.",
     "Indicates that a query parameter was provided that is out of range for the given resource.  "
     "This can happen with values that are too low or that exceed what is possible for the "
     "supplied resource, such as when a page is requested that is beyond the last page."},
    {"QueryParameterUnsupported", "Query parameter '%1' is not supported.", "Warning", 1,
     "Correct or remove the query parameter and resubmit the request.",
     "Indicates that a query parameter is not supported."},
    {"QueryParameterValueFormatError",
     "The value '%1' for the parameter %2 is not a format that the parameter can accept.",
     "Warning", 2,
     "Correct the value for the query parameter in the request and resubmit the request if the "
     "operation failed.",
     "Indicates that a query parameter was given the correct value type but the format of the "
     "value is not supported."},
    {"ResourceAlreadyExists",
     "The requested resource of type %1 with the property %2 with the value '%3' already exists.",
     "Critical", 3, "Do not repeat the create operation as the resource was already created.",
     "Indicates that a resource change or creation was attempted but that the operation cannot "
     "proceed because the resource already exists."},
    {"ResourceCannotBeDeleted",
     "The delete request failed because the resource requested cannot be deleted.", "Critical", 0,
     "Do not attempt to delete a non-deletable resource.",
     "Indicates that a delete operation was attempted on a resource that cannot be deleted."},
    {"ResourceNotFound", "The requested resource of type %1 named '%2' was not found.", "Critical",
     2, "Provide a valid resource identifier and resubmit the request.",
     "Indicates that the operation expected a resource identifier that corresponds to an existing "
     "resource but one was not found."},
    {"ServiceTemporarilyUnavailable",
     "The service is temporarily unavailable.  Retry in %1 seconds.", "Critical", 1,
     "Wait for the indicated retry duration and retry the operation.",
     "Indicates the service is temporarily unavailable."},
    {"Success", "The request completed successfully.", "OK", 0, "None.",
     "Indicates that all conditions of a successful operation were met."},
};

// Scans the table from the top for an exact, case-sensitive match, so if a key were entered twice
// the first entry would win. The key comes without the registry prefix: "Created" is found,
// "Base.1.22.Created" is not. The reference points into the constant table and stays valid after
// the call, which lets baseMessage keep it without a copy.
const MessageDefinition& definition(const std::string& key) {
  for (const MessageDefinition& d : kDefinitions) {
    if (key == d.key)
      return d;
  }
  // Keys are chosen by the calling code, so a miss means a misspelt key or an entry still to be
  // added to the table. Throwing names the key at once and spares callers a null check. Code that
  // uses a new message key therefore needs its table entry first.
  throw std::logic_error("no Base message " + key);
}

// Fills %1..%9 left to right; an argument's own text is never scanned again.
std::string fill(const char* pattern, const std::vector<std::string>& args) {
  // Makes one pass over the pattern and appends to a new string. The digit selects the argument,
  // so placeholders may stand in any order or repeat. For "The action %1 was submitted with the
  // invalid parameter %2." and the arguments {"Reset", "Mode"} the result is "The action Reset was
  // submitted with the invalid parameter Mode."
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    // Looking one character ahead stays inside the text: at the last character p[1] is the
    // terminating NUL, which fails the range test. A percent sign at the end, or one followed by
    // anything but 1 to 9, such as "%0" or "%%", is therefore copied as ordinary text.
    if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
      // Placeholders count from 1 and the vector from 0, so '1' - '1' makes %1 the argument at
      // index 0. Only one digit is read: "%12" would give the first argument followed by a literal
      // 2, which limits a message to nine arguments.
      size_t index = static_cast<size_t>(p[1] - '1');
      // A placeholder without an argument disappears from the text. baseMessage compares the
      // arguments with the entry's declared count, not with its pattern, so this test is what
      // keeps the index in range if an entry's text uses a higher number than it declares.
      if (index < args.size())
        out += args[index];
      // Moves from the percent sign to the digit; the loop's own step then moves past the digit.
      // Without this line the digit would be copied too, and "%1" with "Port" would come out as
      // "Port1".
      ++p;
      continue;
    }
    out += *p;
  }
  return out;
}

}  // namespace

// Gives out the very table that baseMessage reads, not a copy, so a registry built from it agrees
// with the messages sent. The entries are in table order and their keys lack the prefix. They
// include the long descriptions, which baseMessage leaves out of its messages.
const std::vector<MessageDefinition>& baseMessageDefinitions() {
  return kDefinitions;
}

// Arguments are given in placeholder order, which differs from message to message:
// PropertyValueNotInList takes the value first and then the property, while PropertyValueIncorrect
// takes the property first. For the key "PropertyUnknown" and {"Color"} the text reads "The
// property Color is not in the list of valid properties for the resource."
nlohmann::json baseMessage(const std::string& key, const std::vector<std::string>& args,
                           const std::vector<std::string>& relatedProperties) {
  const MessageDefinition& d = definition(key);
  // The count must be exact. Too few arguments would leave gaps in the text, and surplus ones
  // would be missing from the text yet still listed in MessageArgs. PropertyValueTypeError
  // declares 2, so passing only the property name throws. The cast makes both sides signed, since
  // size() is unsigned.
  if (static_cast<int>(args.size()) != d.numberOfArgs)
    throw std::logic_error("wrong number of arguments for Base message " + key);
  // The arguments go out twice: filled into Message for people, and raw in MessageArgs so that a
  // client can build the text itself from the registry. Without arguments MessageArgs is an empty
  // array, not a missing property. Severity is the older name of MessageSeverity in the Message
  // schema; both get the same value, so clients that know only one of them still find it.
  nlohmann::json message = {
      {"@odata.type", "#Message.v1_3_0.Message"},
      {"MessageId", std::string(kBaseMessagePrefix) + d.key},
      {"Message", fill(d.message, args)},
      {"MessageArgs", args},
      {"Severity", d.severity},
      {"MessageSeverity", d.severity},
      {"Resolution", d.resolution},
  };
  // With no related properties the member is left out altogether instead of being sent as an empty
  // array, so code that reads a message has to test for it first.
  if (!relatedProperties.empty())
    message["RelatedProperties"] = relatedProperties;
  return message;
}

// Keeps the earliest messages in their order and replaces the rest with one notice, so the result
// holds at most kMaxMessages + 1 entries. A list that is one over the limit comes back with the
// same length: its last message has given way to the notice.
std::vector<nlohmann::json> cappedMessages(const std::vector<nlohmann::json>& messages) {
  // A list exactly at the limit is complete and gets no notice. The test also guards the range
  // below, because begin() + kMaxMessages is only valid when the list holds at least that many
  // messages.
  if (messages.size() <= kMaxMessages)
    return messages;
  std::vector<nlohmann::json> kept(messages.begin(), messages.begin() + kMaxMessages);
  // Put last so that a client reading in order meets the real messages first and then learns that
  // more were left out. The notice comes on top of the limit and does not take the place of a kept
  // message.
  kept.push_back(baseMessage("MaximumErrorsExceeded"));
  return kept;
}

// `code` and `message` hold a single summary, while the extended info holds the details. A client
// that reads only the first two still gets the precise reason when there is just one message, and
// is pointed to the extended info when there are several.
nlohmann::json errorBody(const std::vector<nlohmann::json>& messages) {
  // Decided on the full list, before it is capped. One PropertyUnknown message gives the code
  // "Base.1.22.PropertyUnknown"; two messages of any kind give "Base.1.22.GeneralError". An empty
  // list also takes GeneralError, which avoids calling front() on it, and its extended info is
  // then an empty array. The GeneralError head itself is not added to the extended info.
  nlohmann::json head = messages.size() == 1 ? messages.front() : baseMessage("GeneralError");
  // The nesting of the braces decides the JSON type: nlohmann::json makes an object of a list
  // whose items are all pairs beginning with a string, and an array of any other. Dropping or
  // adding a level here would change the shape of the answer. The head has to carry MessageId and
  // Message, as messages from baseMessage do.
  return {{"error",
           {{"code", head["MessageId"]},
            {"message", head["Message"]},
            {"@Message.ExtendedInfo", cappedMessages(messages)}}}};
}

// Strings are returned bare because many message texts put their own quotes around the
// placeholder. The string On fills '%1' as 'On', whereas dump() would add its JSON quotes and give
// '"On"'. Other values take their compact JSON form: 5, true, null or {"a":1}. The string "5" and
// the number 5 therefore read the same in a message.
std::string argumentText(const nlohmann::json& value) {
  if (value.is_string())
    return value.get<std::string>();
  return value.dump();
}

// A separate overload because ordered_json keeps object members in insertion order while json
// sorts them by name. For {"b":1,"a":2} this one gives the text in that order; going through json
// would give {"a":2,"b":1}, and the message would quote the value differently from how it was
// written.
std::string argumentText(const nlohmann::ordered_json& value) {
  if (value.is_string())
    return value.get<std::string>();
  return value.dump();
}

// Writes a path of names as a JSON Pointer in fragment form: {"HTTPS", "Port"} becomes
// "#/HTTPS/Port". An empty path gives "#", which stands for the whole document. An array index has
// to be passed as text like any other name.
std::string propertyPointer(const std::vector<std::string>& path) {
  std::string pointer = "#";
  for (const std::string& name : path) {
    // The slash goes before each name, not between names, so an empty name still counts as a step:
    // a path holding one empty name gives "#/", which differs from the "#" of an empty path.
    pointer += '/';
    for (char c : name) {
      // A slash inside a name would look like a new step, and the tilde is the escape character
      // itself, so JSON Pointer writes them as ~1 and ~0. The name "a/b~c" becomes "a~1b~0c".
      // Going character by character means that the tilde of a fresh "~1" is not escaped again, as
      // could happen with two replacements over the whole text in the wrong order.
      if (c == '~')
        pointer += "~0";
      else if (c == '/')
        pointer += "~1";
      else
        pointer += c;
    }
  }
  return pointer;
}

}  // namespace redfish
