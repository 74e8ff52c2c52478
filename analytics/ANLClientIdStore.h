#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What a tracker's parameter model keeps in the hit data store: the client id sent as "&cid" and
// the advertising-id bookkeeping behind "&_crc". The hit data store implements it (it persists
// the values); tests use an in-memory one. Any thread may call; getters may wait for "ANLThread"
// (never call them from a task that "ANLThread" waits on). Setters keep the value in memory at
// once and persist it.
class ANLClientIdStore {
 public:
  virtual ~ANLClientIdStore() = default;

  // A lower-case UUID string, made and stored on first use.
  virtual std::string clientId() = 0;
  virtual void setClientId(const std::string& clientId) = 0;
  // MD5 hex of "<advertising id>:<client id>"; none until one was stored.
  virtual std::optional<std::string> hashedIdfa() = 0;
  virtual void setHashedIdfa(const std::string& hashed) = 0;
  // How often the advertising id changed since lastChangeTimeStamp; 0 when never stored.
  virtual std::int64_t idfaChangeCount() = 0;
  virtual void setIdfaChangeCount(std::int64_t count) = 0;
  // Seconds since 1970; 0 when never stored.
  virtual double lastChangeTimeStamp() = 0;
  virtual void setLastChangeTimeStamp(double seconds) = 0;
};
