#pragma once

class Store;

// Publishes store's chart preferences for the whole application (the
// application property "sharedPreferences", read through
// charttext::sharedPreference by everything that paints or narrates a chart)
// and refreshes every chart plate.
void publishSharedPreferences(Store& store);
