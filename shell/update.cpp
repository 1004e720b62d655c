/*
 * Judges whether an update may be installed, from values passed in: it compares versions, reads
 * the manifest, looks the release up in the journal and verifies a minisign signature.
 * checkJournal runs readManifest and manifestProblem before it calls the fetch function, and turns
 * the first obstacle it meets into a JournalOutcome, which codeOf and textOf put into words.
 * verifySignature works apart from that chain, on raw bytes, and answers with a Result. The small
 * helpers return an empty value or nullopt for JSON or base64 of the wrong shape, and their
 * callers turn that into an outcome or a refusal where the value matters.
 */
#include "shell/update.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <iostream>
#include <mutex>

#include "core/text.hpp"

namespace corvanel::shell {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// parseInt on one version part: leading digits, else 0 (saturates rather than wraps).
std::uint64_t versionPart(std::string_view s) {
  // Once n passes 10^12 further digits are ignored, so it cannot overflow: "12345678901234567"
  // stays at 1234567890123. Two huge parts may therefore compare as equal.
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    n = n > 1'000'000'000'000ULL ? n : n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::array<std::uint64_t, 3> versionParts(std::string_view v) {
  const std::string t = text::trim(v);
  std::array<std::uint64_t, 3> parts{0, 0, 0};
  // rest is a view into t, so t has to outlive the loop. "1.43" gives {1, 43, 0}, "v1.2" gives {0,
  // 2, 0}, and a fourth part is not looked at.
  std::string_view rest = t;
  for (auto& p : parts) {
    const auto dot = rest.find('.');
    p = versionPart(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return parts;
}

std::string stringMember(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const Json* objectMember(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it != obj.end() ? &*it : nullptr;
}

void ensureSodium() {
  // libsodium must be initialised before its first use. If the lambda throws, call_once leaves the
  // flag unset and the next call tries again; the exception passes through fromBase64 and
  // verifySignature to their callers.
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium n'a pas pu démarrer");
  });
}

std::optional<std::string> fromBase64(std::string_view b64) {
  ensureSodium();
  // Four base64 characters carry three bytes; the extra 3 covers the rounding of the division. The
  // real length arrives in len.
  std::string out(b64.size() * 3 / 4 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(),
                        " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // When it is given an end pointer, the decoder stops at a foreign character and still reports
  // success, so the whole input must be seen to be consumed.
  if (end != b64.data() + b64.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string> lines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  // Using <= lets text that ends in a newline yield one last empty line, which the trimming loop
  // below drops again. Empty lines in the middle stay, because callers pick lines by index:
  // "a\r\n\nb\n" gives "a", "", "b".
  while (start <= s.size()) {
    auto nl = s.find('\n', start);
    std::string line(s.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// A setting given either as a minisign file's text or as the base64 of that text.
std::optional<std::string> minisignText(std::string_view given) {
  const std::string t = text::trim(given);
  if (t.starts_with(kUntrusted)) return t;
  // The decoded text must also begin with the comment marker; a bare key line decodes to binary,
  // gives nullopt here and is then handled by readPublicKey.
  auto decoded = fromBase64(t);
  if (decoded && decoded->starts_with(kUntrusted)) return decoded;
  return std::nullopt;
}

struct PublicKey {
  std::string keyId;  // 8 bytes
  std::string key;    // 32 bytes
};

std::optional<PublicKey> readPublicKey(std::string_view setting) {
  std::string keyLine;
  if (auto txt = minisignText(setting)) {
    const auto ls = lines(*txt);
    if (ls.size() < 2) return std::nullopt;
    keyLine = ls[1];
  } else {
    keyLine = text::trim(setting);  // the key line alone
  }
  const auto raw = fromBase64(keyLine);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key. The exact size
  // makes the two substr calls below stay in range.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return std::nullopt;
  return PublicKey{raw->substr(2, 8), raw->substr(10, 32)};
}

bool ed25519(const std::string& sig, std::string_view message, const std::string& key) {
  // No length is passed for sig and key, so callers must have checked that they hold 64 and 32
  // bytes.
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     reinterpret_cast<const unsigned char*>(key.data())) == 0;
}

Refusal badSignature() {
  return refuse("SIGNATURE_INVALIDE",
                "La signature de la mise à jour ne correspond pas au fichier téléchargé : l'installation est refusée.");
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  const auto pa = versionParts(a), pb = versionParts(b);
  for (size_t i = 0; i < 3; ++i)
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  return 0;
}

std::string withoutSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (!isSpace(c)) out += c;
  return out;
}

Result<Manifest> readManifest(const Json& j) {
  Manifest m;
  m.version = text::trim(stringMember(j, "version"));
  // stringMember gives an empty string for a value that is not an object, so reading the version
  // before this test does no harm.
  if (!j.is_object() || m.version.empty())
    return refuse(codeOf(JournalOutcome::manifesteIllisible), textOf(JournalOutcome::manifesteIllisible));
  m.notes = stringMember(j, "notes");
  if (m.notes.empty()) m.notes = stringMember(j, "body");
  m.major = stringMember(j, "type") == "major";
  m.minFrom = text::trim(stringMember(j, "min_from"));
  if (const Json* p = objectMember(j, "platforms"); p && p->is_object()) {
    for (auto it = p->begin(); it != p->end(); ++it) m.platforms.push_back(it.key());
    // With two platforms or more, platform, signature and url stay empty rather than being taken
    // from an arbitrary entry; manifestProblem then reports plateformeIndeterminee.
    if (p->size() == 1) {
      m.platform = p->begin().key();
      m.signature = stringMember(p->begin().value(), "signature");
      m.url = text::trim(stringMember(p->begin().value(), "url"));
    }
  }
  return m;
}

const char* codeOf(JournalOutcome o) {
  switch (o) {
    case JournalOutcome::conforme: return "conforme";
    case JournalOutcome::journalInactif: return "journal-inactif";
    case JournalOutcome::manifesteIllisible: return "manifeste-illisible";
    case JournalOutcome::plateformeIndeterminee: return "plateforme-indeterminee";
    case JournalOutcome::journalInjoignable: return "journal-injoignable";
    case JournalOutcome::journalIllisible: return "journal-illisible";
    case JournalOutcome::versionAbsente: return "version-absente";
    case JournalOutcome::plateformeAbsente: return "plateforme-absente";
    case JournalOutcome::signatureDivergente: return "signature-divergente";
  }
  return "";
}

const char* textOf(JournalOutcome o) {
  switch (o) {
    case JournalOutcome::conforme: return "Version publiée au journal, signature conforme.";
    case JournalOutcome::journalInactif: return "Vérification inactive : aucun journal d'empreintes n'est publié.";
    case JournalOutcome::manifesteIllisible: return "Manifeste de mise à jour illisible ou incomplet.";
    case JournalOutcome::plateformeIndeterminee: return "Plateforme de la mise à jour indéterminée.";
    case JournalOutcome::journalInjoignable: return "Journal d'empreintes injoignable.";
    case JournalOutcome::journalIllisible: return "Journal d'empreintes illisible.";
    case JournalOutcome::versionAbsente: return "Cette version ne figure pas au journal d'empreintes.";
    case JournalOutcome::plateformeAbsente: return "Cette plateforme ne figure pas au journal pour cette version.";
    case JournalOutcome::signatureDivergente: return "La signature publiée ne correspond pas à celle annoncée.";
  }
  return "";
}

bool accepts(JournalOutcome o) { return o == JournalOutcome::conforme || o == JournalOutcome::journalInactif; }

std::optional<JournalOutcome> manifestProblem(const Manifest& m) {
  if (m.version.empty()) return JournalOutcome::manifesteIllisible;
  // The platform is tested before the signature because readManifest fills the signature only
  // along with a platform; the other order would blame the signature for a missing platform.
  if (m.platform.empty()) return JournalOutcome::plateformeIndeterminee;
  if (withoutSpaces(m.signature).empty()) return JournalOutcome::manifesteIllisible;
  return std::nullopt;
}

std::string JournalDecision::logLine() const {
  const std::string code = outcome == JournalOutcome::journalInactif ? "INACTIVE" : codeOf(outcome);
  return "[maj] journal d'empreintes : " + code + " — " + textOf(outcome) + " (v" + version + ")";
}

JournalDecision checkJournal(const Json& manifestJson, bool journalConfigured, const JournalFetch& fetch) {
  JournalDecision d;
  d.version = text::trim(stringMember(manifestJson, "version"));
  // Every exit goes through here, so each decision is logged once. d.version is set beforehand
  // because the log line prints it.
  const auto decide = [&d](JournalOutcome o) {
    d.outcome = o;
    std::cerr << d.logLine() << std::endl;
    return d;
  };
  if (!journalConfigured) return decide(JournalOutcome::journalInactif);

  const auto manifest = readManifest(manifestJson);
  if (!manifest) return decide(JournalOutcome::manifesteIllisible);
  if (auto problem = manifestProblem(manifest.value())) return decide(*problem);
  const std::string signature = withoutSpaces(manifest.value().signature);
  const std::string& platform = manifest.value().platform;

  // An empty fetch function counts as an unreachable journal, which accepts() turns down.
  const auto body = fetch ? fetch() : std::nullopt;
  if (!body) return decide(JournalOutcome::journalInjoignable);
  const auto journal = json::parse(*body);
  const Json* versions = journal ? objectMember(*journal, "versions") : nullptr;
  if (!versions || !versions->is_array()) return decide(JournalOutcome::journalIllisible);

  const Json* entry = nullptr;
  // Versions must match as text here, not by compareVersions: "1.43" does not find an entry
  // "1.43.0". The first matching entry decides, even if a later one repeats the version.
  for (const Json& e : *versions)
    if (e.is_object() && text::trim(stringMember(e, "version")) == d.version) {
      entry = &e;
      break;
    }
  if (!entry) return decide(JournalOutcome::versionAbsente);

  // Unset means the platform is not listed; an empty string means it is listed without a usable
  // signature. Since manifestProblem has ruled out a blank manifest signature, the second case
  // ends as signatureDivergente and cannot match by being empty on both sides.
  std::optional<std::string> published;
  if (const Json* p = objectMember(*entry, "plateformes")) {
    if (p->is_object()) {
      if (const Json* forPlatform = objectMember(*p, platform.c_str()))
        published = forPlatform->is_string() ? forPlatform->get<std::string>() : stringMember(*forPlatform, "signature");
    } else if (p->is_array()) {
      for (const Json& name : *p)
        if (name.is_string() && name.get<std::string>() == platform) published = stringMember(*entry, "signature");
    }
  }
  if (!published) return decide(JournalOutcome::plateformeAbsente);
  if (withoutSpaces(*published) != signature) return decide(JournalOutcome::signatureDivergente);
  return decide(JournalOutcome::conforme);
}

Result<Done> verifySignature(std::string_view publicKeySetting, std::string_view signature, std::string_view data) {
  ensureSodium();
  if (text::trim(publicKeySetting).empty())
    return refuse("CLE_ABSENTE",
                  "Aucune clé publique de mise à jour n'est configurée : l'installation est refusée.");
  const auto key = readPublicKey(publicKeySetting);
  if (!key)
    return refuse("CLE_ILLISIBLE", "La clé publique de mise à jour est illisible : l'installation est refusée.");

  const auto sigText = minisignText(signature);
  const auto ls = sigText ? lines(*sigText) : std::vector<std::string>{};
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. The size test must come first, as ls is empty when the text could not be read.
  if (ls.size() < 4 || !ls[2].starts_with(kTrusted))
    return refuse("SIGNATURE_ILLISIBLE", "La signature de la mise à jour est illisible : l'installation est refusée.");
  const auto sig = fromBase64(ls[1]);
  const auto global = fromBase64(ls[3]);
  // 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature itself; the global
  // signature is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return refuse("SIGNATURE_ILLISIBLE", "La signature de la mise à jour est illisible : l'installation est refusée.");
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed")
    return refuse("SIGNATURE_ILLISIBLE", "La signature de la mise à jour est illisible : l'installation est refusée.");
  // The key id is not proof of anything; comparing it gives a clearer message than a failed
  // signature when another key was used.
  if (sig->substr(2, 8) != key->keyId)
    return refuse("CLE_DIFFERENTE",
                  "La mise à jour est signée par une autre clé que celle de corvanel : l'installation est refusée.");
  const std::string bare = sig->substr(10, 64);

  bool good = false;
  if (algorithm == "ED") {
    // The "ED" form signs the 64-byte hash, so the digest length must stay at the maximum: a
    // shorter BLAKE2b output is a different hash, not a prefix of this one.
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    good = ed25519(bare, digest, key->key);
  } else {
    good = ed25519(bare, data, key->key);
  }
  if (!good) return badSignature();
  // The trusted comment (file name, time) is bound to the signature by the global signature.
  const std::string trusted = bare + ls[2].substr(kTrusted.size());
  // The signed message is the 64 signature bytes followed by the comment without its "trusted
  // comment: " prefix. An altered comment is refused even if the data verifies.
  if (!ed25519(*global, trusted, key->key)) return badSignature();
  return Done{};
}

bool checkDue(const std::optional<std::string>& lastCheck, std::int64_t nowMillis, bool force) {
  if (force || !lastCheck) return true;
  const std::string t = text::trim(*lastCheck);
  if (t.empty()) return true;
  std::int64_t last = 0;
  for (char c : t) {
    // The bound is tested before multiplying, so last stays near 10^16 at most and fits in 64
    // bits. A minus sign is unreadable too and makes the check due.
    if (c < '0' || c > '9' || last > 1'000'000'000'000'000LL) return true;  // unreadable: check
    last = last * 10 + (c - '0');
  }
  if (last > nowMillis) return true;
  // The interval is 21,600,000 ms: with last = 1,000,000,000 the check is due from 1,021,600,000
  // on, and not one millisecond earlier.
  return nowMillis - last >= kCheckIntervalMs;
}

}  // namespace corvanel::shell
