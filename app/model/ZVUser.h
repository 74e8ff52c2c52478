/*
 * Holds the current user's details as five independent optional strings. A field that was never
 * set is nullopt, which stays distinct from an empty string, and nothing here checks or derives
 * one field from another. Holders of the same ZVUserPtr share one mutable record, so a change made
 * through one is seen by the others.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

// The legacy manager's current user: a plain record.
class ZVUser {
 public:
  const std::optional<std::string>& userName() const { return userName_; }
  void setUserName(std::optional<std::string> v) { userName_ = std::move(v); }
  const std::optional<std::string>& userEmail() const { return userEmail_; }
  void setUserEmail(std::optional<std::string> v) { userEmail_ = std::move(v); }
  const std::optional<std::string>& userToken() const { return userToken_; }
  void setUserToken(std::optional<std::string> v) { userToken_ = std::move(v); }
  const std::optional<std::string>& deviceToken() const { return deviceToken_; }
  void setDeviceToken(std::optional<std::string> v) { deviceToken_ = std::move(v); }
  const std::optional<std::string>& userID() const { return userID_; }
  void setUserID(std::optional<std::string> v) { userID_ = std::move(v); }

 private:
  std::optional<std::string> userName_;
  std::optional<std::string> userEmail_;
  std::optional<std::string> userToken_;
  std::optional<std::string> deviceToken_;
  std::optional<std::string> userID_;
};

using ZVUserPtr = std::shared_ptr<ZVUser>;
