// The certificate service: GenerateCSR (a new key kept by the host, the
// request answered) and ReplaceCertificate for the HTTPS certificate, its
// locations, and the certificate with its collection.
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "host/redfish/Messages.h"
#include "host/redfish/Replies.h"
#include "host/redfish/Service.h"

namespace redfish {

using http::Request;
using http::Response;

namespace {

// The two names go into the error messages as arguments, so an answer says which action turned the
// request down.
const char kGenerateCsr[] = "CertificateService.GenerateCSR";
const char kReplaceCertificate[] = "CertificateService.ReplaceCertificate";

// What the schema defines for GenerateCSR and this service does not take.
const char* const kCsrUnsupported[] = {"ChallengePassword", "ContactPerson", "GivenName",
                                       "Initials",          "KeyUsage",      "Surname",
                                       "UnstructuredName"};

// The subject's parts: the parameter, where it goes and its longest (the
// upper bounds of X.520).
struct NamePart {
  // Compared with the JSON key exactly, case included.
  const char* parameter;
  // A pointer to member, so readNamePart can fill whichever part of the subject the row names
  // without a branch for each.
  std::string http::DistinguishedName::*field;
  // Counted in bytes, as std::string::size does: a UTF-8 letter of two bytes uses up two.
  size_t maxLength;
};
// A new row is enough for readCsrParameters to take another part of the subject. Country's row is
// also looked for by its field in readNamePart, which holds it to exactly two letters.
const NamePart kNameParts[] = {
    {"CommonName", &http::DistinguishedName::commonName, 64},
    {"Organization", &http::DistinguishedName::organization, 64},
    {"OrganizationalUnit", &http::DistinguishedName::organizationalUnit, 64},
    {"City", &http::DistinguishedName::city, 128},
    {"State", &http::DistinguishedName::state, 128},
    {"Country", &http::DistinguishedName::country, 2},
    {"Email", &http::DistinguishedName::email, 255},
};

// The most entries AlternativeNames may have; kMaxHostName limits the bytes of each one.
const size_t kMaxAlternativeNames = 16;
const size_t kMaxHostName = 253;

// An error answer whose message also says the service's own cause.
Response errorWithCause(int status, const nlohmann::json& message, const std::string& cause) {
  // The cause is appended to the text errorBody has already put in error.message, so that has to
  // be a string here; the rest of the body stays as built.
  nlohmann::json error = errorBody({message});
  error["error"]["message"] = error["error"]["message"].get<std::string>() + " " + cause;
  return jsonReply(status, error, "");
}

// True when the text has no control character, and so also for empty text; callers test for that
// themselves. The loop reads unsigned bytes because UTF-8 bytes from 0x80 up would be negative as
// signed char, fall below 0x20 and be refused.
bool printable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f)
      return false;
  }
  return true;
}

// The @odata.id of a link parameter; parseObjectBody drops annotations,
// so it is read from the body as sent. Empty when there is none.
std::string linkParameter(const Request& request, const char* name) {
  // With exceptions off, a body that does not parse becomes a discarded value, which is no object,
  // so it ends in the empty answer too.
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains(name) || !body[name].is_object())
    return "";
  const nlohmann::json& link = body[name];
  // An id that is not a string counts as none. Callers compare the result with the one URI they
  // accept, so the empty string fails there and needs no error of its own.
  return link.contains("@odata.id") && link["@odata.id"].is_string()
             ? link["@odata.id"].get<std::string>()
             : "";
}

// Takes the JSON value and not a string, since what was sent may be of any type; argumentText
// turns it into the message's argument.
Response typeError(const nlohmann::ordered_json& value, const std::string& name,
                   const char* action) {
  return errorReply(
      400, baseMessage("ActionParameterValueTypeError", {argumentText(value), name, action}));
}

Response formatError(const std::string& value, const std::string& name, const char* action) {
  return errorReply(400, baseMessage("ActionParameterValueFormatError", {value, name, action}));
}

// The key GenerateCSR's parameters ask for; the answer when they name
// none this service makes.
std::optional<http::KeySpec> keyOf(const std::string& algorithm, const std::string& curve,
                                   std::optional<unsigned> bits, Response& reply) {
  // An algorithm sent as an empty string gets the same default as one not sent; the two look alike
  // here.
  const std::string wanted = algorithm.empty() ? "TPM_ALG_ECDSA" : algorithm;
  bool known = false;
  // The algorithm is settled before curve and length, so an unknown one is reported as
  // KeyPairAlgorithm and not as a curve that fits nothing.
  for (const KeyChoice& choice : keyChoices())
    known = known || wanted == choice.algorithm;
  if (!known) {
    reply = errorReply(400, baseMessage("ActionParameterValueNotInList",
                                        {wanted, "KeyPairAlgorithm", kGenerateCsr}));
    return std::nullopt;
  }
  const bool rsa = wanted == "TPM_ALG_RSA";
  // A curve means nothing for RSA, so the pair is answered as a conflict instead of the curve
  // being dropped silently.
  if (rsa && !curve.empty()) {
    reply = errorReply(400, baseMessage("ActionParameterValueConflict", {"KeyCurveId", curve}));
    return std::nullopt;
  }
  // The condition is (rsa || !curve.empty()): a curve that was sent is kept, RSA keeps its empty
  // one, which is not compared below, and only ECDSA without a curve gets the default.
  const std::string wantedCurve = rsa || !curve.empty() ? curve : "TPM_ECC_NIST_P256";
  for (const KeyChoice& choice : keyChoices()) {
    if (wanted != choice.algorithm)
      continue;
    // For RSA the length picks the choice, 2048 when none was sent. For ECDSA the curve picks it
    // and the length can only confirm it: if the curve's choice has 256 bits, a KeyBitLength of
    // 256 passes and 384 is a conflict.
    if (rsa ? (bits ? *bits == choice.bits : choice.bits == 2048) : wantedCurve == choice.curve) {
      if (!rsa && bits && *bits != choice.bits) {
        reply = errorReply(400, baseMessage("ActionParameterValueConflict",
                                            {"KeyBitLength", std::to_string(*bits)}));
        return std::nullopt;
      }
      // The curve's name is not passed on; for ECDSA the bits alone stand for it, so two curves of
      // the same size in keyChoices would look the same from here on.
      return http::KeySpec{rsa, choice.bits};
    }
  }
  // Reached when the algorithm is known but no choice has the length or curve. The message names
  // the one that decided: KeyBitLength for RSA, KeyCurveId for ECDSA, with the default curve
  // filled in if none was sent.
  reply =
      rsa ? errorReply(
                400, baseMessage("ActionParameterValueNotInList",
                                 {bits ? std::to_string(*bits) : "", "KeyBitLength", kGenerateCsr}))
          : errorReply(400, baseMessage("ActionParameterValueNotInList",
                                        {wantedCurve, "KeyCurveId", kGenerateCsr}));
  return std::nullopt;
}

// GenerateCSR's parameters as sent.
struct CsrParameters {
  SigningRequest wanted;  // the subject and alternative names; its key comes later
  std::string algorithm;
  std::string curve;
  // Optional, as there is no number set aside for "not sent"; the two strings above use empty for
  // that.
  std::optional<unsigned> bits;
};

// One part of the subject into `wanted`; the answer when it is no name.
std::optional<Response> readNamePart(const NamePart& part, const std::string& name,
                                     const nlohmann::ordered_json& value, SigningRequest& wanted) {
  if (!value.is_string())
    return typeError(value, name, kGenerateCsr);
  const std::string text = value.get<std::string>();
  const bool country = part.field == &http::DistinguishedName::country;
  // The country's length is tested before its letters are indexed, and the casts keep isalpha
  // defined for bytes from 0x80 up. "US" passes; "USA" and "U1" do not.
  if (text.empty() || text.size() > part.maxLength || !printable(text) ||
      (country && (text.size() != 2 || !std::isalpha(static_cast<unsigned char>(text[0])) ||
                   !std::isalpha(static_cast<unsigned char>(text[1])))))
    return formatError(text, name, kGenerateCsr);
  // Written only once the value has passed, so a refused part leaves the subject as it was.
  wanted.subject.*(part.field) = text;
  return std::nullopt;
}

// Appends the names in the order sent; an empty array is accepted and adds none. Names before a
// wrong one stay in `wanted`, which does no harm since the caller returns the error and drops it.
std::optional<Response> readAlternativeNames(const std::string& name,
                                             const nlohmann::ordered_json& value,
                                             SigningRequest& wanted) {
  if (!value.is_array())
    return typeError(value, name, kGenerateCsr);
  // The count is tested before the loop, so an overlong list is answered as a whole and none of
  // its entries is looked at.
  if (value.size() > kMaxAlternativeNames)
    return errorReply(400, baseMessage("ActionParameterValueError", {name, kGenerateCsr}));
  for (const auto& alternative : value) {
    if (!alternative.is_string())
      return typeError(alternative, name, kGenerateCsr);
    const std::string text = alternative.get<std::string>();
    // A space has its own test because printable lets 0x20 through, which the subject's parts
    // need.
    if (text.empty() || text.size() > kMaxHostName || !printable(text) ||
        text.find(' ') != std::string::npos)
      return formatError(text, name, kGenerateCsr);
    wanted.alternativeNames.push_back(text);
  }
  return std::nullopt;
}

// Every parameter of `body` checked and taken, the required ones present;
// the answer to the first one wrong. The collection's link is the
// caller's to check: annotations are not in `body`.
std::optional<Response> readCsrParameters(const nlohmann::ordered_json& body, CsrParameters& p) {
  bool collectionGiven = false;
  // ordered_json keeps its members in insertion order, so which of several wrong parameters is
  // reported follows the body's order.
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string& name = it.key();
    const nlohmann::ordered_json& value = it.value();
    // Stays null when no row matches, which sends the name on to the other branches.
    const NamePart* part = nullptr;
    for (const NamePart& known : kNameParts)
      part = name == known.parameter ? &known : part;
    bool unsupported = false;
    for (const char* other : kCsrUnsupported)
      unsupported = unsupported || name == other;
    std::optional<Response> wrong;
    if (part != nullptr) {
      wrong = readNamePart(*part, name, value, p.wanted);
    } else if (name == "KeyPairAlgorithm" || name == "KeyCurveId") {
      if (!value.is_string())
        return typeError(value, name, kGenerateCsr);
      (name == "KeyPairAlgorithm" ? p.algorithm : p.curve) = value.get<std::string>();
    } else if (name == "KeyBitLength") {
      // A fraction such as 2048.0 is no integer and gets the type error. The range is tested
      // before the cast to unsigned, which would otherwise wrap. A number too big for long long,
      // such as 2^64-1, turns into -1 and is caught by the test for zero or less.
      if (!value.is_number_integer() || value.get<long long>() <= 0 ||
          value.get<long long>() > 65536)
        return typeError(value, name, kGenerateCsr);
      p.bits = static_cast<unsigned>(value.get<long long>());
    } else if (name == "AlternativeNames") {
      wrong = readAlternativeNames(name, value, p.wanted);
    } else if (name == "CertificateCollection") {
      // An object; its @odata.id was left out of `body`.
      if (!value.is_object())
        return typeError(value, name, kGenerateCsr);
      collectionGiven = true;
    } else if (unsupported) {
      // Known to the schema but not taken here, which is a different message from an unknown name
      // below; note that the two messages take action and name in opposite order.
      return errorReply(400, baseMessage("ActionParameterNotSupported", {name, kGenerateCsr}));
    } else {
      return errorReply(400, baseMessage("ActionParameterUnknown", {kGenerateCsr, name}));
    }
    if (wrong)
      return wrong;
  }
  // Required parameters are looked for after the loop, so a wrong value is reported ahead of one
  // left out.
  if (!collectionGiven)
    return errorReply(
        400, baseMessage("ActionParameterMissing", {kGenerateCsr, "CertificateCollection"}));
  // readNamePart refuses an empty CommonName, so empty here can only mean that it was not sent.
  if (p.wanted.subject.commonName.empty())
    return errorReply(400, baseMessage("ActionParameterMissing", {kGenerateCsr, "CommonName"}));
  return std::nullopt;
}

// ReplaceCertificate's parameters as sent.
struct ReplaceParameters {
  std::string pem;
  std::string type;
  bool uriGiven = false;
};

// As readCsrParameters, for ReplaceCertificate.
std::optional<Response> readReplaceParameters(const nlohmann::ordered_json& body,
                                              ReplaceParameters& p) {
  for (auto it = body.begin(); it != body.end(); ++it) {
    const std::string& name = it.key();
    const nlohmann::ordered_json& value = it.value();
    if (name == "CertificateString" || name == "CertificateType") {
      if (!value.is_string())
        return typeError(value, name, kReplaceCertificate);
      (name == "CertificateString" ? p.pem : p.type) = value.get<std::string>();
    } else if (name == "CertificateUri") {
      if (!value.is_object())
        return typeError(value, name, kReplaceCertificate);
      p.uriGiven = true;
    } else if (name == "Password") {
      return errorReply(400,
                        baseMessage("ActionParameterNotSupported", {name, kReplaceCertificate}));
    } else {
      return errorReply(400, baseMessage("ActionParameterUnknown", {kReplaceCertificate, name}));
    }
  }
  // Presence is asked of the body, not of the strings read: an empty CertificateType counts as
  // sent and is turned down by the list check below instead.
  for (const char* required : {"CertificateUri", "CertificateString", "CertificateType"}) {
    if (!body.contains(required))
      return errorReply(400,
                        baseMessage("ActionParameterMissing", {kReplaceCertificate, required}));
  }
  // A PEM may carry the chain after the server's certificate either way.
  if (p.type != "PEM" && p.type != "PEMchain")
    return errorReply(400, baseMessage("ActionParameterValueNotInList",
                                       {p.type, "CertificateType", kReplaceCertificate}));
  return std::nullopt;
}

// Adds the full stop itself, so the reason is to come without one.
Response notReplaceable(const char* action, const std::string& reason) {
  return errorWithCause(400, baseMessage("ActionNotSupported", {action}), reason + ".");
}

}  // namespace

// Gives nullopt for a kind that is not one of the certificate service's and leaves that answer to
// its caller. `caller` is dereferenced for the two actions, so it must not be null for them; the
// other kinds do not use it.
std::optional<Answer> Service::certificatesReply(const Request& request, const Caller* caller,
                                                 const Route& r, const std::string& allow) {
  switch (r.kind) {
    case Kind::CertificateService:
      return Answer(resourceReply(request, certificateServiceJson(), allow));
    case Kind::CertificateLocations:
      return Answer(resourceReply(
          request, certificateLocationsJson(m_config, m_backend.httpsCertificate()), allow));
    case Kind::GenerateCsr:
      return Answer(postGenerateCsr(request, *caller));
    case Kind::ReplaceCertificate:
      return Answer(postReplaceCertificate(request, *caller));
    case Kind::HttpsCertificates:
      if (r.id != m_config.managerId)
        return Answer(notFound("Manager", r.id));
      return Answer(resourceReply(
          request, httpsCertificateCollectionJson(m_config, m_backend.httpsCertificate()), allow));
    case Kind::HttpsCertificate: {
      if (r.id != m_config.managerId)
        return Answer(notFound("Manager", r.id));
      // Fetched once, so the text tested for emptiness is the text shown. Empty means that there
      // is no certificate, and the answer is not found.
      const std::string pem = m_backend.httpsCertificate();
      if (r.file != kHttpsCertificateId || pem.empty())
        return Answer(notFound("Certificate", r.file));
      std::optional<nlohmann::json> certificate = httpsCertificateJson(m_config, pem);
      // A certificate is there but could not be described, which is no error in the request, hence
      // 500.
      if (!certificate)
        return Answer(errorReply(500, baseMessage("InternalError")));
      return Answer(resourceReply(request, *certificate, allow));
    }
    default:
      return std::nullopt;
  }
}

// The checks all come before generateCsr, so a request that is wrong in any of these ways makes no
// key.
Response Service::postGenerateCsr(const Request& request, const Caller& caller) {
  nlohmann::ordered_json body;
  Response reply;
  if (!permittedBody(request, caller, kConfigureManager, body, reply))
    return reply;
  CsrParameters p;
  if (std::optional<Response> wrong = readCsrParameters(body, p))
    return *wrong;
  // An exact comparison; a CertificateCollection object without an @odata.id gives the empty
  // string and gets this same answer.
  if (linkParameter(request, "CertificateCollection") != httpsCertificatesUri(m_config))
    return errorWithCause(
        400, baseMessage("ActionParameterValueError", {"CertificateCollection", kGenerateCsr}),
        "This service makes requests for " + httpsCertificatesUri(m_config) + " only.");
  // On failure keyOf has put its answer into `reply`, the same one permittedBody fills.
  std::optional<http::KeySpec> key = keyOf(p.algorithm, p.curve, p.bits, reply);
  if (!key)
    return reply;
  p.wanted.key = *key;
  return generateCsr(request, caller, p.wanted);
}

// Expects parameters already checked and the key set. Whatever the outcome, one audit entry is
// written before the answer is returned.
Response Service::generateCsr(const Request& request, const Caller& caller,
                              const SigningRequest& wanted) {
  const CertificateAnswer made = m_backend.makeSigningRequest(wanted);
  // Built before the outcome is looked at, so all three entries describe the request alike, for
  // example "CN=bmc1 key ECDSA 256".
  const std::string detail = "CN=" + wanted.subject.commonName + " key " +
                             (wanted.key.rsa ? "RSA " : "ECDSA ") + std::to_string(wanted.key.bits);
  // Tested ahead of the general failure below, since a certificate that cannot be replaced is a
  // 400 to the client and not a 500.
  if (made.status == CertificateStatus::NotReplaceable) {
    m_backend.audit(SecurityEvent::CertificateRequested, caller.user, request.clientAddress, detail,
                    "refused");
    return notReplaceable(kGenerateCsr, made.reason);
  }
  if (made.status != CertificateStatus::Done) {
    std::fprintf(stderr, "rp-host: GenerateCSR: %s\n", made.reason.c_str());
    m_backend.audit(SecurityEvent::CertificateRequested, caller.user, request.clientAddress, detail,
                    "failed");
    return errorReply(500, writeFailedMessage("The new key could not be kept", made.reason));
  }
  m_backend.audit(SecurityEvent::CertificateRequested, caller.user, request.clientAddress, detail,
                  "done");
  return jsonReply(200,
                   {{"CSRString", made.requestPem},
                    {"CertificateCollection", {{"@odata.id", httpsCertificatesUri(m_config)}}}},
                   "");
}

Response Service::postReplaceCertificate(const Request& request, const Caller& caller) {
  nlohmann::ordered_json body;
  Response reply;
  if (!permittedBody(request, caller, kConfigureManager, body, reply))
    return reply;
  ReplaceParameters p;
  if (std::optional<Response> wrong = readReplaceParameters(body, p))
    return *wrong;
  const std::string uri = p.uriGiven ? linkParameter(request, "CertificateUri") : "";
  if (uri != httpsCertificateUri(m_config)) {
    // Another member of the HTTPS collection is one that is not there;
    // anything else is no certificate this action replaces.
    const std::string collection = httpsCertificatesUri(m_config) + "/";
    // The prefix ends in a slash, so the collection's own URI does not match and gets the 400
    // below. With "/7" after the collection, the answer is not found for certificate "7". compare
    // copes with a URI shorter than the prefix.
    if (uri.compare(0, collection.size(), collection) == 0)
      return notFound("Certificate", uri.substr(collection.size()));
    return errorWithCause(
        400, baseMessage("ActionParameterValueError", {"CertificateUri", kReplaceCertificate}),
        "Only " + httpsCertificateUri(m_config) + " is replaced here.");
  }
  // The type is not passed on: once accepted, PEM and PEMchain are handled the same.
  return replaceCertificate(request, caller, p.pem);
}

// The checked certificate in place of the HTTPS one, audited either way.
Response Service::replaceCertificate(const Request& request, const Caller& caller,
                                     const std::string& pem) {
  // The URI stands in for the certificate until its subject is known, so the early refusals still
  // have something to log.
  std::string detail = httpsCertificateUri(m_config);
  // Captures by reference, so a refusal after `detail` is set again below logs the certificate's
  // name and fingerprint, not the URI.
  const auto refused = [&](const std::string& outcome, const std::string& cause) {
    m_backend.audit(SecurityEvent::CertificateReplaced, caller.user, request.clientAddress, detail,
                    outcome);
    return errorWithCause(
        400, baseMessage("ActionParameterValueError", {"CertificateString", kReplaceCertificate}),
        cause);
  };
  // Keys stay where they were made: one sent along would have crossed the
  // network, and would be logged by whatever proxy saw it.
  if (pem.find("PRIVATE KEY") != std::string::npos)
    return refused("refused: a private key was sent",
                   "A private key is not taken; GenerateCSR makes the key here.");
  http::CertificateFacts facts;
  std::string error;
  if (!http::describeCertificate(pem, facts, error))
    return refused("refused: not a certificate", "It is not a PEM certificate.");

  // From here on the audit tells which certificate was offered, even if the backend then turns it
  // down.
  detail = "CN=" + facts.subject.commonName + " SHA-256 " + facts.sha256Fingerprint;
  const CertificateAnswer replaced = m_backend.replaceHttpsCertificate(pem);
  // Only Done leaves the switch for the 204 below; the other cases return. A status added to the
  // enum needs a case here, or it would be answered as a success.
  switch (replaced.status) {
    case CertificateStatus::Done:
      m_backend.audit(SecurityEvent::CertificateReplaced, caller.user, request.clientAddress,
                      detail, "done");
      break;
    case CertificateStatus::NotReplaceable:
      m_backend.audit(SecurityEvent::CertificateReplaced, caller.user, request.clientAddress,
                      detail, "refused");
      return notReplaceable(kReplaceCertificate, replaced.reason);
    // The certificate sent is at fault in both, so they are answered as a bad CertificateString
    // with the backend's reason.
    case CertificateStatus::ForeignKey:
    case CertificateStatus::Unreadable:
      return refused("refused: " + replaced.reason, replaced.reason + ".");
    // A failure on the host's side: the reason goes to stderr as well as into the 500 answer.
    case CertificateStatus::Failed:
      std::fprintf(stderr, "rp-host: ReplaceCertificate: %s\n", replaced.reason.c_str());
      m_backend.audit(SecurityEvent::CertificateReplaced, caller.user, request.clientAddress,
                      detail, "failed");
      return errorReply(500,
                        writeFailedMessage("The certificate could not be kept", replaced.reason));
  }
  // No body is sent; Location gives the same URI as before, since the certificate is replaced in
  // place and not added beside the old one.
  Response done;
  done.status = 204;
  done.setHeader("OData-Version", "4.0");
  done.setHeader("Location", httpsCertificateUri(m_config));
  return done;
}

}  // namespace redfish
