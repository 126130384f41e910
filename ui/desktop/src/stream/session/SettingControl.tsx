// One setting the agent offers for its session: a switch or a selection.

import { PickList } from "../../app/PickList";
import { choiceGroups } from "./usage";
import type { SettingChoice, SettingOption } from "./usage";

export interface SettingControlProps {
  option: SettingOption;
  disabled: boolean;
  onChange: (id: string, value: string | boolean) => void;
}

const choiceEntry = (choice: SettingChoice) => (
  <option key={choice.value} value={choice.value} title={choice.description ?? undefined}>
    {choice.name}
  </option>
);

export function SettingControl({ option, disabled, onChange }: SettingControlProps) {
  const tip = option.description ?? undefined;
  if (option.type === "boolean") {
    return (
      <label className="setting-control" title={tip}>
        <input
          type="checkbox"
          checked={option.current === true}
          disabled={disabled}
          onChange={(event) => onChange(option.id, event.target.checked)}
        />
        {option.name}
      </label>
    );
  }
  return (
    <label className="setting-control" title={tip}>
      {option.name}{" "}
      <PickList value={String(option.current)} disabled={disabled} onPick={(value) => onChange(option.id, value)}>
        {choiceGroups(option.choices ?? []).map((entry, index) =>
          entry.group === null ? (
            entry.choices.map(choiceEntry)
          ) : (
            <optgroup key={"group-" + index} label={entry.group}>
              {entry.choices.map(choiceEntry)}
            </optgroup>
          ),
        )}
      </PickList>
    </label>
  );
}
