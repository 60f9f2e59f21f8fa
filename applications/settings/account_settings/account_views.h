// The account app's own views, one look per display. Called with the GUI
// lock held; a NULL parent stops the system.
#pragma once

#include "gui_modules/countdown.h"
#include "gui/widget.h"

#include <time.h>

struct AccountInfoView;
struct LinkPinView;

AccountInfoView* account_info_view_front_alloc(Widget* parent);
AccountInfoView* account_info_view_back_alloc(Widget* parent);
void account_info_view_free(AccountInfoView* view);
void account_info_view_set_state(AccountInfoView* view, const char* email);

LinkPinView* link_pin_view_front_alloc(Widget* parent);
LinkPinView* link_pin_view_back_alloc(Widget* parent);
void link_pin_view_free(LinkPinView* view);
// A PIN shows it with the time left to valid_untill; NULL shows the spinner.
void link_pin_view_set_state(LinkPinView* view, const char* pin, time_t valid_untill);
// Called while the countdown shows no time left ("Gui" thread).
void link_pin_view_set_callback(LinkPinView* view, CountdownCallback callback, void* context);
// Stops the countdown until the next PIN.
void link_pin_view_stop_countdown(LinkPinView* view);
