// The account operations the profile panel's forms start, and the one outward link.
//
// ProfileManager's routines run on the object of the form that started them (so hiding the
// form stops them) and wait for the account service's tasks with YieldTask, once per frame.
// What they show goes back through the forms' SetErrorMessage; the panels change through
// HomeUIManager; the records change through the coordinator.
#pragma once

#include <optional>
#include <string>

#include "core/records.h"

#include "engine/object.h"
#include "engine/ref.h"
#include "engine/routine.h"

namespace online {

class ProfileManager : public engine::Behaviour {
 public:
  inline static engine::Ref<ProfileManager> instance;

  // Creates the account, gives it a fresh GUID as display name and shows the user-name form.
  // A failure shows the service's own sentence on the register form; a cancellation nothing.
  engine::Routine RegisterUser(std::string email, std::string password);
  // Signs in and replaces the local progress with the server's copy for `email`. Any
  // failure of the sign-in shows WrongCredential; a failed progress read stops the routine
  // with the account signed in and the local record untouched.
  engine::Routine LoginUser(std::string email, std::string password);
  // Asks for a reset mail; on success the password form shows its confirmation, otherwise
  // ErrorOccurred.
  engine::Routine ForgotPassword(std::string email);
  // Keeps the account's progress on this device, uploads it if online, signs out (also
  // offline) and starts a fresh record that keeps the language and counts one game played.
  // The kept progress comes back at the same account's next sign-in here when the server's
  // copy is no newer (LoginUser), so a sign-out offline loses nothing.
  void Logout();
  // The progress kept at this account's last sign-out here, taken away from the device.
  static std::optional<core::GeneralData> TakeKeptProgress(const std::string& email);

  void Awake() override;
};

// Opens the makers' Instagram page (the "InstagramPageUrl" setting) with the system's URL
// opener.
class WebInterface : public engine::Behaviour {
 public:
  void OpenInstagramPage();
};

}  // namespace online
