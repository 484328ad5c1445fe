/*
 * Prints a web view to a PDF in a fresh temporary directory and hands the bytes to a callback.
 * renderPagePdf prepares the print settings, page setup and a heap-allocated PdfJob, then starts
 * the operation and returns. The job travels through the signals: failed notes the reason, and
 * finished reads the file or reports that reason, cleans up and answers.
 */
#include "shell/gtk/pdf.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/system_error.h"
#include "shell/gtk/errors.h"

namespace nolu::shell::gtk {

namespace {

// Created by renderPagePdf and deleted by finished. An empty failure means that printing reported
// no error.
struct PdfJob {
  std::string dir;
  std::string file;
  std::string failure;
  std::function<void(Result<std::string>)> done;
};

Result<std::string> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("PDF 生成失败，未写入文件");
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Only records the text; answering and cleaning up are left to finished.
void failed(WebKitPrintOperation*, GError* error, gpointer data) {
  static_cast<PdfJob*>(data)->failure = "PDF 生成失败：" + errorText(error, "打印系统出错");
}

// Follows "failed" too.
void finished(WebKitPrintOperation* operation, gpointer data) {
  auto* job = static_cast<PdfJob*>(data);
  // The file has to be read before it is unlinked, and unlinked before rmdir, which removes only
  // empty directories.
  Result<std::string> answer =
      job->failure.empty() ? readAll(job->file) : Result<std::string>(fail(job->failure));
  ::unlink(job->file.c_str());
  ::rmdir(job->dir.c_str());
  // Moved out so that the callback runs last, when the job, the files and our reference to the
  // operation are gone.
  auto done = std::move(job->done);
  delete job;
  g_object_unref(operation);
  done(std::move(answer));
}

}  // namespace

void renderPagePdf(WebKitWebView* view, const PdfOptions& options,
                   std::function<void(Result<std::string>)> done) {
  // mkdtemp replaces the six X's in place, so dir holds the real path only after the call.
  std::string dir = std::string(g_get_tmp_dir()) + "/nolu-pdf-XXXXXX";
  if (!::mkdtemp(dir.data())) {
    // On this path done runs before renderPagePdf returns.
    done(systemError(errno));
    return;
  }
  auto* job = new PdfJob{dir, dir + "/page.pdf", {}, std::move(done)};

  gchar* uri = g_filename_to_uri(job->file.c_str(), nullptr, nullptr);
  GtkPrintSettings* settings = gtk_print_settings_new();
  // The print system's file printer, under its name in the user's language.
  gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);

  GtkPaperSize* paper = gtk_paper_size_new_custom("nolu-a4", "A4", options.paperWidthInches,
                                                  options.paperHeightInches, GTK_UNIT_INCH);
  GtkPageSetup* setup = gtk_page_setup_new();
  // The setup keeps a copy, so the paper size can be freed below.
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_page_setup_set_orientation(
      setup, options.landscape ? GTK_PAGE_ORIENTATION_LANDSCAPE : GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, options.marginInches, GTK_UNIT_INCH);
  gtk_page_setup_set_bottom_margin(setup, options.marginInches, GTK_UNIT_INCH);
  gtk_page_setup_set_left_margin(setup, options.marginInches, GTK_UNIT_INCH);
  gtk_page_setup_set_right_margin(setup, options.marginInches, GTK_UNIT_INCH);
  gtk_paper_size_free(paper);

  // This changes the view's own settings object, so it stays on after this print.
  webkit_settings_set_print_backgrounds(webkit_web_view_get_settings(view), TRUE);
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_set_print_settings(operation, settings);
  webkit_print_operation_set_page_setup(operation, setup);
  g_object_unref(settings);
  g_object_unref(setup);
  g_signal_connect(operation, "failed", G_CALLBACK(failed), job);
  g_signal_connect(operation, "finished", G_CALLBACK(finished), job);
  // Returns without waiting for the file. The reference from webkit_print_operation_new is kept
  // until finished drops it.
  webkit_print_operation_print(operation);
}

}  // namespace nolu::shell::gtk
