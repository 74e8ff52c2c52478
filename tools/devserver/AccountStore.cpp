/*
 * Turns sign-in data into user ids and user ids into tokens, with SQLite tables as the lasting
 * state. The sign-in methods answer an id from the users table, issueTokens stores the hashes of a
 * fresh pair for that id, and checkAccessToken later leads from the raw access token back to the
 * user. Refreshing deletes the old row before issueTokens writes another. The one state kept
 * outside the database is knownTokens_, whose entries are tied to the database generation, so a
 * change of the data makes the next check read the table again.
 */
#include "tools/devserver/AccountStore.h"

#include "platform/foundation/Clock.h"
#include "tools/devserver/Secrets.h"
#include "tools/devserver/SqliteDatabase.h"

namespace devserver {

namespace {

// Seconds since 1970, read through the current platform clock, so the stored times and the expiry
// check share one time source.
double now() { return platform::Clock::current()->now().timeIntervalSince1970(); }

// The separate domain lets a caller tell these refusals from the database errors that the same
// methods pass on.
platform::Error accountError(AccountErrorCode code, std::string message) {
  return platform::Error::withDescription(kAccountErrorDomain, code, std::move(message));
}

// Finds the user by a unique column or makes one with that column set.
platform::Result<std::int64_t> findOrCreate(SqliteDatabase& db, const char* column,
                                            const std::string& value) {
  // A column name cannot be bound as a SQL parameter, so it is joined into the text. It must
  // therefore be a fixed literal, as both callers pass; the value itself is bound with a question
  // mark.
  const std::string name = column;
  std::int64_t id = 0;
  // Lookup and insert belong in one transaction: with another writer between them, two first
  // sign-ins could both miss the row and both try to insert it. The lambda can only return an
  // error, so the id leaves through the captured variable.
  auto error = db.transaction([&]() -> platform::OptionalError {
    auto rows = db.query("SELECT id FROM users WHERE " + name + " = ?", {value});
    if (!rows) return rows.error();
    if (!rows->empty()) {
      id = rows->front().integer(0);
      return std::nullopt;
    }
    auto inserted =
        db.insert("INSERT INTO users (" + name + ", created_at) VALUES (?, ?)", {value, now()});
    if (!inserted) return inserted.error();
    id = *inserted;
    return std::nullopt;
  });
  if (error) return *error;
  return id;
}

}  // namespace

platform::Result<std::int64_t> AccountStore::deviceUser(const std::string& deviceId) {
  return findOrCreate(*db_, "device_id", deviceId);
}

platform::Result<std::int64_t> AccountStore::socialUser(const std::string& type,
                                                        const std::string& socialId,
                                                        const std::string& email) {
  // The type is part of the key, so the same id in two networks stays two users: type "net" with
  // id "42" gives "net:42".
  auto id = findOrCreate(*db_, "social_key", type + ":" + socialId);
  if (!id) return id;
  // The update matches only a row whose email is still null, so an address stored earlier is not
  // replaced by a later sign-in. Without an address there is nothing to keep.
  if (!email.empty()) {
    // Keep the address for password resets; another account may already own it.
    db_->execute(
        "UPDATE users SET email = ? WHERE id = ? AND email IS NULL AND NOT EXISTS "
        "(SELECT 1 FROM users WHERE email = ?)",
        {email, *id, email});
  }
  return id;
}

platform::Result<std::int64_t> AccountStore::registerUser(const std::string& email,
                                                          const std::string& password) {
  // The digest is computed before the transaction starts, because password hashing is slow by
  // design and would otherwise hold the transaction open.
  std::string salt = Secrets::randomHex(16);
  std::string digest = Secrets::passwordDigest(password, salt);
  std::int64_t id = 0;
  auto error = db_->transaction([&]() -> platform::OptionalError {
    auto rows = db_->query("SELECT id FROM users WHERE email = ?", {email});
    if (!rows) return rows.error();
    // Returned from inside the transaction, so the check and the insert that relies on it see the
    // same data.
    if (!rows->empty()) return accountError(kEmailInUse, "This e-mail address is already in use.");
    auto inserted = db_->insert(
        "INSERT INTO users (email, password_salt, password_hash, created_at) VALUES (?, ?, ?, ?)",
        {email, salt, digest, now()});
    if (!inserted) return inserted.error();
    id = *inserted;
    return std::nullopt;
  });
  if (error) return *error;
  return id;
}

platform::Result<std::int64_t> AccountStore::passwordUser(const std::string& email,
                                                          const std::string& password) {
  auto rows =
      db_->query("SELECT id, password_salt, password_hash FROM users WHERE email = ?", {email});
  if (!rows) return rows.error();
  // The hash is null for a user made by socialUser, which may have an address but no password.
  // Such an account is refused here like an unknown address.
  if (rows->empty() || rows->front().isNull(2))
    return accountError(kInvalidCredentials, "Wrong e-mail or password.");
  const auto& row = rows->front();
  // The stored salt goes into the digest again, so the same password gives the same text as at
  // registration. The code and message match those above, so the reply does not tell whether the
  // address or the password was wrong.
  if (!Secrets::constantTimeEquals(Secrets::passwordDigest(password, row.text(1)), row.text(2)))
    return accountError(kInvalidCredentials, "Wrong e-mail or password.");
  return row.integer(0);
}

platform::Result<bool> AccountStore::emailKnown(const std::string& email) {
  // A failed query comes back as an error and is not reported as an unknown address.
  auto rows = db_->query("SELECT 1 FROM users WHERE email = ?", {email});
  if (!rows) return rows.error();
  return !rows->empty();
}

platform::OptionalError AccountStore::recordPasswordReset(const std::string& email) {
  // Adds a row for each request without looking at the users table; emailKnown answers separately
  // whether an account has the address.
  return db_
      ->execute("INSERT INTO password_resets (email, requested_at) VALUES (?, ?)", {email, now()})
      .optionalError();
}

platform::Result<TokenPair> AccountStore::issueTokens(std::int64_t userId, double lifetime) {
  // The raw tokens exist only in this pair. The row gets their hashes, so a lost token cannot be
  // read back and a new pair has to be issued. The row holds an absolute expiry while the client
  // gets the duration: at time 1000 with a lifetime of 3600 the row says 4600 and the pair says
  // 3600.
  TokenPair pair{Secrets::randomHex(24), Secrets::randomHex(24), lifetime};
  auto inserted = db_->execute(
      "INSERT INTO tokens (access_hash, refresh_hash, user_id, expires_at) VALUES (?, ?, ?, ?)",
      {Secrets::sha256Hex(pair.accessToken), Secrets::sha256Hex(pair.refreshToken), userId,
       now() + lifetime});
  if (!inserted) return inserted.error();
  return pair;
}

platform::Result<TokenPair> AccountStore::refreshTokens(const std::string& refreshToken,
                                                        double lifetime) {
  std::int64_t userId = 0;
  // A refresh token works once: the transaction finds its row and deletes it. The access hash sits
  // in the same row, so the old access token goes with it. The query does not look at expires_at,
  // which belongs to the access token, so a refresh still works after that token has expired.
  auto error = db_->transaction([&]() -> platform::OptionalError {
    std::string hash = Secrets::sha256Hex(refreshToken);
    auto rows = db_->query("SELECT user_id FROM tokens WHERE refresh_hash = ?", {hash});
    if (!rows) return rows.error();
    if (rows->empty()) return accountError(kInvalidCredentials, "Unknown refresh token.");
    userId = rows->front().integer(0);
    return db_->execute("DELETE FROM tokens WHERE refresh_hash = ?", {hash}).optionalError();
  });
  if (error) return *error;
  return issueTokens(userId, lifetime);
}

platform::Result<TokenCheck> AccountStore::checkAccessToken(const std::string& accessToken) {
  // Taken before the read: a change made meanwhile makes the next check read again.
  const std::uint64_t generation = db_->generation();
  auto stored = knownTokens_.find(accessToken, generation);
  // A miss means the token was not kept or the data has changed since, so the table decides.
  if (!stored) {
    auto rows = db_->query("SELECT user_id, expires_at FROM tokens WHERE access_hash = ?",
                           {Secrets::sha256Hex(accessToken)});
    if (!rows) return rows.error();
    // Unknown tokens are not remembered: anyone can send any number of them.
    if (rows->empty()) return TokenCheck{};
    stored = StoredToken{rows->front().integer(0), rows->front().real(1)};
    knownTokens_.keep(accessToken, generation, *stored);
  }
  // Only the expiry time is remembered, not the verdict, so a remembered token still runs out as
  // the clock moves. At exactly expiresAt it already counts as expired.
  return TokenCheck{
      stored->expiresAt > now() ? TokenCheck::State::Valid : TokenCheck::State::Expired,
      stored->userId};
}

platform::OptionalError AccountStore::storePushToken(std::int64_t userId,
                                                     const std::string& deviceId,
                                                     const std::string& token,
                                                     std::optional<double> timeOffset,
                                                     const std::string& appVersion) {
  // The order follows the column list of the statement, so index 3 is time_offset. It starts as
  // SQL NULL, which keeps a missing offset distinct from an offset of zero. The device id is the
  // conflict key: a device has one row, and storing again for another user moves the device to
  // that user.
  std::vector<SqlValue> params{deviceId, userId, token, nullptr, appVersion, now()};
  if (timeOffset) params[3] = *timeOffset;
  return db_
      ->execute(
          "INSERT INTO push_tokens (device_id, user_id, token, time_offset, app_version, "
          "updated_at) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (device_id) DO UPDATE SET "
          "user_id = excluded.user_id, token = excluded.token, time_offset = "
          "excluded.time_offset, app_version = excluded.app_version, updated_at = "
          "excluded.updated_at",
          params)
      .optionalError();
}

}  // namespace devserver
