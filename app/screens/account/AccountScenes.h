#pragma once

// Registers the account screens with the app's storyboard: "ZVLoginViewController",
// "ZVLoginEmailViewController", "ZVSignUpEmailViewController", "ZVResetPasswordViewController",
// "ResetPasswordNavigationController" (the reset form in its own navigation controller) and
// "ZVServerChoosingViewController".
void registerAccountScenes();
