// A message box as it stands on the screen, measured through GTK, and the boxes' texts the
// measuring tests show.
#pragma once

#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/msgdlg.h>

#include "certificates.h"
#include "dialog_script.h"

namespace qorvtest {

// The GTK function `name`, which the toolkit's native message box is made with.
template <class Function>
Function Gtk(const char* name) {
    auto* function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    if (function == nullptr)
        throw std::runtime_error(std::string("no ") + name);
    return function;
}

struct GtkRect {
    int x, y, width, height;
};

// A message box as it stood on the screen.
struct ShownBox {
    wxString message;
    wxRect frame;
    std::vector<wxRect> buttons;
};

// The response of each button a message box may have: OK, Cancel, Close, Yes and No.
constexpr int kResponses[] = {-5, -6, -7, -8, -9};

// `box` as it stands on the screen once it is shown; then answered with its first button.
inline ShownBox Measure(wxMessageDialog& box) {
    using Widget = void*;
    const auto isMapped = Gtk<int (*)(Widget)>("gtk_widget_get_mapped");
    const auto windowOf = Gtk<void* (*)(Widget)>("gtk_widget_get_window");
    const auto frameOf = Gtk<void (*)(void*, GtkRect*)>("gdk_window_get_frame_extents");
    const auto originOf = Gtk<int (*)(void*, int*, int*)>("gdk_window_get_origin");
    const auto button = Gtk<Widget (*)(Widget, int)>("gtk_dialog_get_widget_for_response");
    const auto translate =
        Gtk<int (*)(Widget, Widget, int, int, int*, int*)>("gtk_widget_translate_coordinates");
    const auto allocation = Gtk<void (*)(Widget, GtkRect*)>("gtk_widget_get_allocation");
    const auto respond = Gtk<void (*)(Widget, int)>("gtk_dialog_response");

    const Widget dialog = box.GetHandle();
    const wxDateTime deadline = wxDateTime::UNow() + wxTimeSpan::Seconds(20);
    while (!isMapped(dialog) && wxDateTime::UNow() < deadline)
        wxTheApp->Yield(true);
    EXPECT_TRUE(isMapped(dialog)) << "the box is not shown";
    ShownBox shown;
    shown.message = box.GetMessage();
    GtkRect frame{};
    frameOf(windowOf(dialog), &frame);
    shown.frame = wxRect(frame.x, frame.y, frame.width, frame.height);
    int originX = 0, originY = 0;
    originOf(windowOf(dialog), &originX, &originY);
    int first = 0;
    for (const int response : kResponses) {
        const Widget b = button(dialog, response);
        if (b == nullptr)
            continue;
        first = first ? first : response;
        int x = 0, y = 0;
        GtkRect size{};
        translate(b, dialog, 0, 0, &x, &y);
        allocation(b, &size);
        shown.buttons.emplace_back(originX + x, originY + y, size.width, size.height);
    }
    respond(dialog, first);
    return shown;
}

// The box that `show` shows, shown for real.
inline ShownBox ShownFor(const std::function<void()>& show) {
    ShownBox shown;
    qorvtest::DialogScript script;
    script.Run<wxMessageDialog>([&shown](wxMessageDialog& box) { shown = Measure(box); });
    show();
    return shown;
}

// A signer certificate with `commonName`, issued by "Issuing CA".
inline CertificateInfo Signer(const std::string& commonName) {
    CertificateInfo signer;
    signer.subject.commonName = {commonName};
    signer.issuer.commonName = {"Issuing CA"};
    struct tm valid {};
    valid.tm_year = 124;
    valid.tm_mday = 1;
    signer.notBefore = valid;
    valid.tm_year = 126;
    signer.notAfter = valid;
    signer.serial = "0A1B2C3D";
    return signer;
}

}  // namespace qorvtest
