/*
 * Ties each verb to an options struct, a handler and the flags that fill the struct's fields. A
 * subcommand call names the struct as its template argument and takes the handler's address; the
 * option calls after it pair a flag with a member pointer into that same struct. The handler then
 * receives the struct, so nothing here reads arguments or talks to the relay. A new verb needs its
 * struct and handler in the header and a block here.
 */
#include "cli/commands/workflows/workflows.h"

namespace korvel::cli::workflows {

namespace {

constexpr char kChannelHelp[] = "Channel UUID";
constexpr char kWorkflowHelp[] = "Workflow UUID";

}  // namespace

void register_workflows(Group& group) {
    // Kept by reference, so that the options below are added to the group's own entry and not to a
    // copy of it.
    auto& list = group.subcommand<ListOptions>("list", "List workflows in a channel", &run_list);
    list.option("--channel", &ListOptions::channel).help(kChannelHelp);

    auto& get = group.subcommand<GetOptions>("get", "Get details for a single workflow", &run_get);
    get.option("--workflow", &GetOptions::workflow).help(kWorkflowHelp);

    auto& create = group.subcommand<CreateOptions>(
        "create", "Create a workflow from a YAML definition", &run_create);
    create.option("--channel", &CreateOptions::channel).help(kChannelHelp);
    create.option("--yaml", &CreateOptions::yaml).help("Workflow YAML definition");

    auto& update = group.subcommand<UpdateOptions>("update", "Update a workflow's YAML definition",
                                                   &run_update);
    // Update takes both ids, where get, delete and trigger take the workflow alone: run_update
    // gives the channel to the event builder too.
    update.option("--channel", &UpdateOptions::channel)
        .help("Channel UUID the workflow belongs to");
    update.option("--workflow", &UpdateOptions::workflow).help(kWorkflowHelp);
    update.option("--yaml", &UpdateOptions::yaml).help("Updated workflow YAML definition");

    auto& remove = group.subcommand<DeleteOptions>("delete", "Delete a workflow", &run_delete);
    remove.option("--workflow", &DeleteOptions::workflow).help(kWorkflowHelp);

    auto& trigger =
        group.subcommand<TriggerOptions>("trigger", "Trigger a workflow run", &run_trigger);
    trigger.option("--workflow", &TriggerOptions::workflow).help(kWorkflowHelp);
    // Leaving this out is not the same as passing empty text: run_trigger builds a different event
    // when the field is unset.
    trigger.option("--inputs", &TriggerOptions::inputs)
        .help("JSON object of input variables passed to the workflow as event content");
    trigger.examples({"korvel workflows trigger --workflow <UUID>",
                      "korvel workflows trigger --workflow <UUID> --inputs '{\"key\":\"value\"}'"});

    auto& runs = group.subcommand<RunsOptions>("runs", "List runs for a workflow", &run_runs);
    runs.option("--workflow", &RunsOptions::workflow).help(kWorkflowHelp);
    runs.option("--limit", &RunsOptions::limit).help("Maximum number of results to return");

    // Without --approved the step is approved: the default text "true" goes through the choice
    // table to the value true, the one ApproveOptions also starts with.
    auto& approve = group.subcommand<ApproveOptions>("approve", "Approve or deny a workflow step",
                                                     &run_approve);
    approve.option("--token", &ApproveOptions::token)
        .help("The approval token UUID (from the approval request)");
    // Exactly "true" or "false": a looser boolean reader would take yes, 1 or TRUE.
    approve
        .option("--approved", &ApproveOptions::approved,
                std::vector<Choice<bool>>{{"true", true}, {"false", false}})
        .default_value("true")
        .help("Approve (true) or deny (false) the step");
    approve.option("--note", &ApproveOptions::note)
        .help("Optional note to include with the approval/denial");
    approve.examples(
        {"korvel workflows approve --token <UUID>",
         "korvel workflows approve --token <UUID> --approved false --note \"needs revision\""});
}

}  // namespace korvel::cli::workflows
